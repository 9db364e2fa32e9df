#!/usr/bin/env bash
# The demo: builds the updater and the instrument simulator, then updates a simulated SWIFTPROBE
# instrument that runs an older firmware (1.5). With a display the updater opens its window (click
# "OK", "Start update" and "Finish"); without one it runs in the terminal and answers every page
# itself (--headless --yes). Prints the simulator's summary and whether its flash now holds the
# package, and exits with the updater's exit code.
#
# PACE=1 runs the serial line at the speed of a real 115200-baud wire (the update then takes
# about a minute); HEADLESS=1 uses the terminal even where a display is available.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

echo "=== Building (release)"
cmake --preset release >/dev/null
build=build/release
product=swiftprobe
cmake --build --preset release --target "${product}-updater" instrument-sim fwpkg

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

echo "=== Starting the simulated instrument (firmware 1.5, bootloader 1.20)"
sim_args=(--app-version 1.5.0.200 --exit-after-start
          --summary "$work/summary.txt" --dump "$work/flash.bin")
[ "${PACE:-0}" = 1 ] && sim_args+=(--pace)
"$build/bin/instrument-sim" "${sim_args[@]}" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^PORT //p' "$work/sim.out")
  [ -n "$port" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "The simulator did not start:" >&2
    cat "$work/sim.err" >&2
    exit 1
  fi
  sleep 0.1
done
[ -n "$port" ] || { echo "The simulator named no port." >&2; exit 1; }
echo "Instrument on $port"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${HEADLESS:-0}" != 1 ]; then
  echo "=== Updating in the window: click OK, Start update and Finish"
  mode=(--port "$port")
else
  echo "=== Updating in the terminal"
  mode=(--headless --yes --port "$port")
fi
set +e
"$updater" "${mode[@]}"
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
# Region 0 of the simulated flash (0x104000, 0x7BFFC bytes), then its 4 seal bytes.
"$build/bin/fwpkg" bin "$package" 0x104000 0x7BFFC >"$work/package.bin"
size=$(stat -c %s "$work/package.bin")
if [ -f "$work/flash.bin" ] && head -c "$size" "$work/flash.bin" | cmp -s - "$work/package.bin"; then
  echo "region 0: equals the package ($size bytes)"
else
  echo "region 0: differs from the package"
fi
seal=$(tail -c +"$((size + 1))" "$work/flash.bin" 2>/dev/null | head -c 4 | od -An -tx1 | tr -d ' \n')
if [ "$seal" = 21436587 ]; then
  echo "seal: set (21 43 65 87)"
else
  echo "seal: not set (${seal:-none})"
fi

echo "=== Updater exit code: $code"
exit "$code"
