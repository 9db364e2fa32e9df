#!/usr/bin/env bash
# The Windows updater in the terminal under wine, against the (Linux) instrument simulator on a
# COM port that wine maps to the simulator's pty ($WINEPREFIX/dosdevices/com5). Each case runs
# one update and checks the exit code, the flash and the seal; prints "check NAME ok|FAILED".
#
#   headless_update.sh UPDATER_EXE SIMULATOR FWPKG PACKAGE ARTIFACT_DIR
#
# WINEPREFIX names the prepared prefix. The simulator comes from a Linux build; without it the
# test is skipped (77), or fails where FWUP_REQUIRE_ALL is set.
set -u
updater=$1 simulator=$2 fwpkg=$3 package=$4 artifacts=$5
region0_start=0x104000 region0_length=0x7BFFC # the simulator's default flash region 0

if ! [ -x "$simulator" ]; then
  echo "SKIP: no simulator at $simulator (build the release preset first)"
  [ -n "${FWUP_REQUIRE_ALL:-}" ] && exit 1
  exit 77
fi
# The updater is a windowed program even in the terminal: should it be the one that brings wine's
# desktop back up, the desktop must come up on the session's display.
if [ -n "${FWUP_DISPLAY_FILE:-}" ]; then export DISPLAY=":$(head -n1 "$FWUP_DISPLAY_FILE")"; fi
mkdir -p "$artifacts"
work=$(mktemp -d)
com=$WINEPREFIX/dosdevices/com5
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  wait 2>/dev/null
  rm -f "$com"
  rm -rf "$work"
}
trap cleanup EXIT

failed=0
check() { # check NAME STATUS [DETAIL]
  if [ "$2" -eq 0 ]; then echo "check $1 ok"; else echo "check $1 FAILED ${3:-}"; failed=1; fi
}

"$fwpkg" bin "$package" "$region0_start" "$region0_length" >"$work/package.bin"

# run_case NAME EXIT FLASH INPUT [SIMULATOR OPTIONS...] -- [UPDATER WORDS...]
# FLASH is "package" (the package, sealed) or "unsealed" (the seal still erased). INPUT is what
# the updater reads: "yes" (--yes, no input) or "piped" (three Enters through a pipe).
run_case() {
  local name=$1 expected=$2 flash=$3 input=$4
  shift 4
  local sim_args=() words=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do sim_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  words=("$@")
  local dir=$work/$name
  mkdir -p "$dir"
  "$simulator" --link "$com" --exit-after-start --dump "$dir/flash.bin" \
    --summary "$dir/summary.txt" "${sim_args[@]}" >"$dir/sim.out" 2>"$dir/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do grep -q '^PORT ' "$dir/sim.out" 2>/dev/null && break; sleep 0.1; done
  local status
  if [ "$input" = yes ]; then
    timeout 300 wine "$updater" --headless --yes --port COM5 "${words[@]}" </dev/null \
      >"$dir/updater.out" 2>"$dir/updater.err"
    status=$?
  else
    printf '\n\n\n' | timeout 300 wine "$updater" --headless --port COM5 "${words[@]}" \
      >"$dir/updater.out" 2>"$dir/updater.err"
    status=${PIPESTATUS[1]}
  fi
  for _ in $(seq 100); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=
  cp "$dir/updater.out" "$artifacts/$name-updater.txt"
  cp "$dir/summary.txt" "$artifacts/$name-summary.txt" 2>/dev/null

  check "$name: exit code $expected" "$([ "$status" = "$expected" ] && echo 0 || echo 1)" \
    "(exit $status; $(tail -n 3 "$dir/updater.out" "$dir/updater.err" | tr '\n' ' '))"
  grep -q "^Result: .*(exit code $expected)" "$dir/updater.out"
  check "$name: result printed to the caller" $?
  head -c $((region0_length)) "$dir/flash.bin" >"$dir/region0.bin" 2>/dev/null
  case $flash in
  package)
    cmp -s "$work/package.bin" "$dir/region0.bin"
    check "$name: flash equals the package" $?
    grep -q "^result: updated" "$dir/summary.txt"
    check "$name: sealed" $? "($(grep '^result\|^seal' "$dir/summary.txt" | tr '\n' ' '))"
    ;;
  unsealed)
    grep -q "^seal: 0xFFFFFFFF" "$dir/summary.txt" && grep -q "^result: incomplete" "$dir/summary.txt"
    check "$name: no seal" $? "($(grep '^result\|^seal' "$dir/summary.txt" | tr '\n' ' '))"
    ;;
  esac
}

run_case update 0 package yes
run_case failed-block 1 unsealed yes --fault error@middle
run_case piped-answers 0 package piped

exit $failed
