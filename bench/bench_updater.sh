#!/usr/bin/env bash
# The updater program as a whole, headless, against instrument-sim:
#   launch to wizard ready: from starting the process to page 412 on its output (the package is
#     parsed by then), median of several launches; goal at most 150 ms;
#   peak resident memory of a whole headless update (--yes); goal at most 10 MiB.
#
#   bench/bench_updater.sh [BUILD_DIR [RUNS]]
set -euo pipefail
[ -n "${EPOCHREALTIME:-}" ] || { echo "bench_updater: needs bash 5 (EPOCHREALTIME)" >&2; exit 1; }

build=${1:-build/release}
runs=${2:-11}
updater=$build/bin/${PRODUCT:-swiftprobe}-updater
sim=$build/bin/instrument-sim
for needed in "$updater" "$sim" /usr/bin/time; do
  [ -x "$needed" ] || { echo "bench_updater: $needed not found (build first)" >&2; exit 1; }
done

tmp=$(mktemp -d)
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

# A simulator holding an older application; prints its port.
start_sim() {
  "$sim" --app-version 1.5.0.200 >"$tmp/sim.out" 2>"$tmp/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do
    port=$(sed -n 's/^PORT //p' "$tmp/sim.out")
    [ -n "$port" ] && return 0
    sleep 0.05
  done
  echo "bench_updater: the simulator did not start" >&2
  exit 1
}
stop_sim() { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=; }
median() { printf '%s\n' "$@" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }

start_sim
launches=()
for _ in $(seq "$runs"); do
  start=${EPOCHREALTIME/[.,]/}
  ready=
  # End of input closes the wizard at its first question, after the instructions page.
  while IFS= read -r line; do
    if [ -z "$ready" ] && [[ $line == *"Please follow these instructions!"* ]]; then
      ready=${EPOCHREALTIME/[.,]/}
    fi
  done < <(NO_COLOR=1 "$updater" --headless --port "$port" </dev/null 2>/dev/null)
  [ -n "$ready" ] || { echo "bench_updater: page 412 never showed" >&2; exit 1; }
  launches+=($(( (10#$ready - 10#$start) / 1000 )))
done
launch=$(median "${launches[@]}")
stop_sim

start_sim
/usr/bin/time -f '%M' -o "$tmp/rss" "$updater" --headless --yes --port "$port" >/dev/null 2>&1 ||
  { echo "bench_updater: the update failed" >&2; exit 1; }
stop_sim
rss_kib=$(tail -1 "$tmp/rss")

echo "launch to wizard ready (page 412, package parsed): median $launch ms of $runs (goal <= 150 ms)"
awk -v k="$rss_kib" 'BEGIN { printf "peak RSS of a headless update: %.2f MiB (goal <= 10 MiB)\n", k / 1024 }'
