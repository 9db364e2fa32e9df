#!/usr/bin/env bash
# The demo: builds the updater and the instrument simulator, then updates a simulated instrument
# that runs an older firmware. With a display the updater opens its window (click "OK",
# "Start update" and "Finish"); without one it runs in the terminal and answers every page
# itself (--headless --yes). Prints the simulator's summary and whether its flash now holds the
# package, and exits with the updater's exit code.
#
# PRODUCT=swiftprobe (default): a SWIFTPROBE (firmware 1.5) on a simulated RS232 line.
# PRODUCT=dosemeter: a TARVO Dosemeter (firmware 3.1) on faked USB devices; it runs its
# application first, so the updater switches it into its bootloader (the window's "Next").
# PRODUCT=multimeter or PRODUCT=mas: a TARVO meter's HID bootloader on faked USB devices.
# PACE=1 runs the line at the speed of the real one (a SWIFTPROBE update then takes about a
# minute); HEADLESS=1 uses the terminal even where a display is available.
set -euo pipefail
cd "$(dirname "$0")/.."

product=${PRODUCT:-swiftprobe}
case "$product" in
  swiftprobe | dosemeter | multimeter | mas) ;;
  *) echo "PRODUCT must be swiftprobe, dosemeter, multimeter or mas" >&2; exit 2 ;;
esac

scripts/install-deps.sh
. scripts/steps.sh

# The build's output goes to its log; a line per step here.
build=build/release
log=build/logs/demo-build.log
rm -f "$log"
echo "=== Building the ${product} updater and the simulator (release; output in $log)"
step "$log" "configure" cmake --preset release
step "$log" "build" cmake --build --preset release --target "${product}-updater" instrument-sim fwpkg

updater=$build/bin/${product}-updater
package=$build/products/$product/package.s19
work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

sim_args=(--exit-after-start --summary "$work/summary.txt" --dump "$work/flash.bin")
[ "${PACE:-0}" = 1 ] && sim_args+=(--pace)
if [ "$product" = dosemeter ]; then
  echo "=== Starting the simulated instrument (application 3.1, bootloader 2.10.03)"
  sim_args=(cdc "${sim_args[@]}")
  ready='s/^UMOCKDEV_DIR //p'
elif [ "$product" != swiftprobe ]; then
  echo "=== Starting the simulated instrument (a TARVO $product in its HID bootloader)"
  sim_args=(hid --product "$product" "${sim_args[@]}")
  ready='s/^UMOCKDEV_DIR //p'
else
  echo "=== Starting the simulated instrument (firmware 1.5, bootloader 1.20)"
  sim_args+=(--app-version 1.5.0.200)
  ready='s/^PORT //p'
fi
"$build/bin/instrument-sim" "${sim_args[@]}" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
where=""
for _ in $(seq 100); do
  where=$(sed -n "$ready" "$work/sim.out")
  [ -n "$where" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "The simulator did not start:" >&2
    cat "$work/sim.err" >&2
    exit 1
  fi
  sleep 0.1
done
[ -n "$where" ] || { echo "The simulator named no instrument." >&2; exit 1; }

# The SWIFTPROBE's port is given; the USB instruments are found by their USB ids on the faked
# devices, which the updater sees through umockdev's preload library.
run=("$updater")
if [ "$product" != swiftprobe ]; then
  echo "Instrument on faked USB devices in $where"
  run=(env LD_PRELOAD=libumockdev-preload.so.0 UMOCKDEV_DIR="$where" "$updater")
  buttons="OK, Start update and Finish"
  [ "$product" = dosemeter ] && buttons="Next, $buttons"
else
  echo "Instrument on $where"
  run+=(--port "$where")
  buttons="OK, Start update and Finish"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${HEADLESS:-0}" != 1 ]; then
  echo "=== Updating in the window: click $buttons"
else
  echo "=== Updating in the terminal"
  run+=(--headless --yes)
fi
set +e
"${run[@]}"
code=$?
set -e

# The simulator ends by itself once the updater has started the instrument's application.
for _ in $(seq 50); do
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=""

echo "=== Simulator summary"
cat "$work/summary.txt"

echo "=== Flash compared with the package"
# The simulated flash as dumped, then its 4 seal bytes: region 0 (0x104000, 0x7BFFC bytes) for
# the SWIFTPROBE; region 0 (0x20000, 0x60000) and region 1 (0xE4201000, 0x100) for the Dosemeter;
# the whole flash at 0x104000 (0x3C000 bytes, 0x1C000 for the mAs) for the TARVO meters.
case "$product" in
  dosemeter)
    { "$build/bin/fwpkg" bin "$package" 0x20000 0x60000
      "$build/bin/fwpkg" bin "$package" 0xE4201000 0x100; } >"$work/package.bin" ;;
  multimeter) "$build/bin/fwpkg" bin "$package" 0x104000 0x3C000 >"$work/package.bin" ;;
  mas) "$build/bin/fwpkg" bin "$package" 0x104000 0x1C000 >"$work/package.bin" ;;
  *) "$build/bin/fwpkg" bin "$package" 0x104000 0x7BFFC >"$work/package.bin" ;;
esac
size=$(stat -c %s "$work/package.bin")
if [ -f "$work/flash.bin" ] && head -c "$size" "$work/flash.bin" | cmp -s - "$work/package.bin"; then
  echo "flash: equals the package ($size bytes)"
else
  echo "flash: differs from the package"
fi
seal=$(od -An -tx1 -j "$size" -N 4 "$work/flash.bin" 2>/dev/null | tr -d ' \n' || true)
if [ "$seal" = 21436587 ]; then
  echo "seal: set (21 43 65 87)"
else
  echo "seal: not set (${seal:-none})"
fi

echo "=== Updater exit code: $code"
exit "$code"
