#!/usr/bin/env bash
# A whole headless update (--yes) of a USB instrument against its simulator, by the Linux build
# (umockdev's preload library) and by the Windows build under wine (a wine session of its own:
# tests/wine/session.sh), one after the other on the same simulator, unpaced: for each, the host's
# turnaround per write block (from the block's last answer to the next block's request, median and
# p99 as the simulator measured them) and the whole update's time (from starting the program to
# its end), then wine's over Linux's.
#
#   bench/bench_wine_usb.sh [RELEASE_BUILD [WINDOWS_BUILD]]
#       PRODUCT=multimeter (default) or mas: a TARVO meter on the HID simulator, which wine's HID
#       bus lists to the session started inside its testbed;
#       PRODUCT=dosemeter: the TARVO Dosemeter on the CDC simulator, from its application through
#       its switch into the bootloader and back, written into the session's prefix as Windows
#       lists it by wine_cdc_bridge (of the release build)
#
# Wine's HID class driver can strand an input report that comes while a read is being queued,
# until the next report comes; a simulator that answers within microseconds meets that now and
# then, and the run under wine then ends with a communication fault (exit 2): run again.
set -euo pipefail
[ -n "${EPOCHREALTIME:-}" ] || { echo "bench_wine_usb: needs bash 5 (EPOCHREALTIME)" >&2; exit 1; }

root=$(cd "$(dirname "$0")/.." && pwd)
release=${1:-$root/build/release}
windows=${2:-$root/build/windows}
product=${PRODUCT:-multimeter}
sim=$release/bin/instrument-sim
linux_updater=$release/bin/$product-updater
wine_updater=$windows/bin/$product-updater.exe
session=$root/tests/wine/session.sh
case $product in
dosemeter)
  sim_words=(cdc)
  needed=("$release/bin/wine_cdc_bridge" "$windows/bin/usb_device_registry.exe")
  ;;
multimeter | mas)
  sim_words=(hid --product "$product")
  needed=()
  ;;
*)
  echo "bench_wine_usb: no USB product $product (dosemeter, multimeter, mas)" >&2
  exit 2
  ;;
esac
for file in "$sim" "$linux_updater" "$wine_updater" "${needed[@]}"; do
  [ -e "$file" ] || { echo "bench_wine_usb: $file not found (build first)" >&2; exit 1; }
done

work=$(mktemp -d)
sim_pid= bridge_pid=
cleanup() {
  [ -n "$bridge_pid" ] && kill "$bridge_pid" 2>/dev/null && wait "$bridge_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  "$session" close "$work/session" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A copy of the prepared prefix (made first where this machine has none, as the wine tests do).
"$session" open "$work/session"

# start_sim NAME: the simulator in $work/NAME; sets testbed.
start_sim() {
  mkdir -p "$work/$1"
  "$sim" "${sim_words[@]}" --exit-after-start --summary "$work/$1/summary.txt" \
    >"$work/$1/sim.out" 2>"$work/$1/sim.err" &
  sim_pid=$!
  testbed=
  for _ in $(seq 200); do
    testbed=$(sed -n 's/^UMOCKDEV_DIR //p' "$work/$1/sim.out")
    [ -n "$testbed" ] && return 0
    sleep 0.05
  done
  echo "bench_wine_usb: the simulator did not start" >&2
  exit 1
}
# finish_sim NAME: waits for the simulator to end (it does once the application is started).
finish_sim() {
  for _ in $(seq 100); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}
# start_session: the wine session for the simulator's testbed, its devices listed there.
start_session() {
  if [ "$product" != dosemeter ]; then
    "$session" start "$work/session" "$testbed"
    return
  fi
  "$session" start "$work/session"
  WINEPREFIX="$work/session/prefix" DISPLAY=":$(head -n1 "$work/session/display")" \
    WINEDEBUG=-all "$release/bin/wine_cdc_bridge" "$windows/bin/usb_device_registry.exe" \
    "$testbed" ttyACM0=COM7 >"$work/wine/bridge.out" 2>"$work/wine/bridge.err" &
  bridge_pid=$!
  for _ in $(seq 600); do grep -q '^PLUGGED' "$work/wine/bridge.out" && return 0; sleep 0.05; done
  echo "bench_wine_usb: the bridge did not list the Dosemeter" >&2
  cat "$work/wine/bridge.err" >&2
  exit 1
}
field() { sed -n "s/.*$2=\([0-9]*\).*/\1/p" "$work/$1/summary.txt"; }
# timed NAME COMMAND...: runs the update, its exit code and milliseconds to $work/NAME.
timed() {
  local name=$1 start status=0
  shift
  start=${EPOCHREALTIME/[.,]/}
  "$@" </dev/null >"$work/$name/updater.out" 2>&1 || status=$?
  echo "$status $(( (${EPOCHREALTIME/[.,]/} - 10#$start) / 1000 ))" >"$work/$name/run"
}

start_sim linux
timed linux env LD_PRELOAD=libumockdev-preload.so.0 UMOCKDEV_DIR="$testbed" \
  "$linux_updater" --headless --yes
finish_sim

start_sim wine
start_session
timed wine env WINEPREFIX="$work/session/prefix" DISPLAY=":$(head -n1 "$work/session/display")" \
  WINEDEBUG=-all wine "$wine_updater" --headless --yes
finish_sim

blocks=$(sed -n 's/^blocks programmed: \([0-9]*\).*/\1/p' "$work/linux/summary.txt")
echo "$product: $blocks write blocks, unpaced; load average $(cut -d' ' -f1-3 /proc/loadavg)"
for name in linux wine; do
  read -r status ms <"$work/$name/run"
  if [ "$status" != 0 ]; then
    echo "$name: the update failed (exit $status)"
    tail -n 3 "$work/$name/updater.out"
    exit 1
  fi
  awk -v n="$name" -v ms="$ms" -v med="$(field "$name" median)" -v p99="$(field "$name" p99)" \
    'BEGIN { printf "%-5s whole update %.3f s, host turnaround per block median %.3f ms, p99 %.3f ms\n",
             n ":", ms / 1000, med / 1000, p99 / 1000 }'
done
read -r _ linux_ms <"$work/linux/run"
read -r _ wine_ms <"$work/wine/run"
awk -v lm="$linux_ms" -v wm="$wine_ms" -v lt="$(field linux median)" -v wt="$(field wine median)" \
  -v lp="$(field linux p99)" -v wp="$(field wine p99)" \
  'BEGIN { printf "wine / linux: whole update x%.1f, turnaround median x%.1f, p99 x%.1f\n",
           wm / lm, wt / lt, wp / lp }'
