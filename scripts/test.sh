#!/usr/bin/env bash
# Builds and runs the whole test suite: the format check, the release, Windows (cross-built with
# mingw-w64, its tests under wine against the release build's simulator), ASan+UBSan and TSan
# builds with their tests, then a bounded fuzzing run of the parsers. Everything a test needs is
# installed first, and a test that cannot run fails instead of being skipped.
#
# The builds take the cores, one after another, at a lower priority; each pass's tests run
# behind them as soon as its build is there, one pass at a time, several tests at once (most of
# them wait on a simulator, a wire's pace or wine), the longest first by ctest's timings of the
# runs before (kept in ~/.cache/lmr-updater/ctest). Each step's output goes to build/logs/; the
# terminal gets a line per step, the output of what failed, and at the end the time of each pass
# and the five slowest tests.
#
#   VARIANTS="release"   these builds only (of release asan tsan; release brings the Windows pass)
#   FUZZ_SECONDS=0       skip fuzzing (default: 120 s shared by all fuzz targets)
#   TEST_JOBS=N          tests at once in the release and asan passes (default: two per core;
#                        the Windows and tsan passes run one per core)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
. scripts/steps.sh
export FWUP_REQUIRE_ALL=1

started=$SECONDS
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
logs=build/logs
costs=${XDG_CACHE_HOME:-$HOME/.cache}/lmr-updater/ctest
jobs=$(nproc)
test_jobs=${TEST_JOBS:-$((2 * jobs))}
fuzz=${FUZZ_SECONDS:-120}
passes=()
for v in ${VARIANTS:-release asan tsan}; do
  passes+=("$v")
  [ "$v" = release ] && passes+=(windows)
done
# This run's logs only (the packages' log is install-deps.sh's own).
find "$logs" -maxdepth 1 \( -name '*.log' ! -name install-deps.log -o -name times \) -delete \
  2>/dev/null || true
rm -rf "$logs/state"
mkdir -p "$logs/state" "$costs"

step "$logs/format.log" "format" scripts/check-format.sh

# build PRESET: configures and builds it; leaves state/PRESET.built or state/PRESET.failed.
build() {
  local start=$SECONDS
  if (step "$logs/$1-build.log" "$1 build" sh -c "cmake --preset $1 -DFWUP_WERROR=ON \
      -DFWUP_REQUIRE_ALL=ON && nice -n 10 cmake --build --preset $1 -j $jobs"); then
    echo "$1 build $((SECONDS - start))" >>"$logs/times"
    touch "$logs/state/$1.built"
  else
    touch "$logs/state/$1.failed"
  fi
}

# run_tests PRESET: its ctest pass, once its build is there; a line with the counts, and the
# output of every test that failed.
run_tests() {
  local log=$logs/$1-tests.log data=build/$1/Testing/Temporary start status=0
  until [ -e "$logs/state/$1.built" ] || [ -e "$logs/state/$1.failed" ]; do sleep 1; done
  if [ -e "$logs/state/$1.failed" ]; then
    echo "$1 tests: not run (the build failed)"
    return 1
  fi
  mkdir -p "$data"
  [ -f "$data/CTestCostData.txt" ] || cp "$costs/$1.txt" "$data/CTestCostData.txt" 2>/dev/null || true
  start=$SECONDS
  # The Windows programs share one wine server, which is slow to serve more than a few at once;
  # under TSan every program runs several times slower, and more at once ran them past the
  # instruments' timeouts.
  local at_once=$test_jobs
  case "$1" in windows | tsan) at_once=$jobs ;; esac
  ctest --preset "$1" -j "$at_once" >"$log" 2>&1 </dev/null || status=$?
  cp "$data/CTestCostData.txt" "$costs/$1.txt" 2>/dev/null || true
  echo "$1 tests $((SECONDS - start))" >>"$logs/times"
  # "100% tests passed, 0 tests failed out of 876" into "876 passed, 0 failed".
  echo "$1 tests: $(sed -n 's/.* tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)/\2 \1/p' "$log" |
    awk '{print $1 - $2 " passed, " $2 " failed"}') ($((SECONDS - start)) s; $log)"
  if [ "$status" -ne 0 ]; then
    echo "--- $1: what failed (the whole output: $log)"
    grep -vE '^ +Start +[0-9]+: |  +Passed +[0-9.]+ sec$' "$log" | sed 's/^/  /'
  fi
  return "$status"
}

# The tests of each pass, in order, behind the builds.
tests_failed=0
(
  status=0
  for p in "${passes[@]}"; do run_tests "$p" || status=1; done
  exit "$status"
) &
tests_pid=$!
trap 'kill "$tests_pid" 2>/dev/null || true' EXIT

for p in "${passes[@]}"; do build "$p"; done

fuzz_failed=0
if [ "$fuzz" -gt 0 ]; then
  start=$SECONDS
  (step "$logs/fuzz.log" "fuzz build and run (${fuzz} s in all)" nice -n 10 tests/fuzz/run.sh "$fuzz") ||
    fuzz_failed=1
  echo "fuzz build+run $((SECONDS - start))" >>"$logs/times"
fi

wait "$tests_pid" || tests_failed=1
trap - EXIT

echo "=== times (seconds; load average $load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end)"
awk '{t[$1] = t[$1] sprintf("  %s %s", $2, $3)} END {for (p in t) print p ":" t[p]}' "$logs/times" | sort
echo "whole run: $((SECONDS - started))"
echo "five slowest tests:"
for p in "${passes[@]}"; do
  sed -n "s/^.*Test *#[0-9]*: \([^ ]*\).* \([0-9.]*\) sec$/\2 \1 ($p)/p" "$logs/$p-tests.log" 2>/dev/null
done | sort -rn | awk 'NR <= 5 {print "  " $0}' # reads it all: no SIGPIPE for pipefail

if [ "$tests_failed$fuzz_failed" != 00 ] || ls "$logs"/state/*.failed >/dev/null 2>&1; then
  echo "=== FAILED"
  exit 1
fi
echo "=== all tests passed"
