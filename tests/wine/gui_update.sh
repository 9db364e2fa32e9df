#!/usr/bin/env bash
# A whole update in the Windows updater's window under wine, on the display run_gui.sh provides,
# against the (Linux) instrument simulator: the user is played with xdotool, with the keyboard
# ("OK", "Finish") and the mouse ("Start update"). The updater must end with 0 and the
# simulator's flash must equal the package, sealed. Prints "check NAME ok|FAILED ..." and
# "figure window-ready MS" (start to the window on screen).
#
#   gui_update.sh UPDATER_EXE SIMULATOR FWPKG PACKAGE ARTIFACT_DIR [hid PRODUCT | cdc dosemeter]
#
# Without "hid" or "cdc": the SWIFTPROBE on COM5, linked to the simulator's pty in the prefix
# WINEPREFIX names. With "hid multimeter|mas": that TARVO meter on the simulator's testbed (paced,
# as USB answers), seen by a wine session of this test's own (session.sh, on this display). With
# "cdc dosemeter": the TARVO Dosemeter in its application on the simulator's testbed, written into
# a session of this test's own as Windows lists it (wine_cdc_bridge from the simulator's build,
# with usb_device_registry.exe from the updater's): "Next" switches it into its bootloader.
set -u
updater=$1 simulator=$2 fwpkg=$3 package=$4 artifacts=$5 product=${7:-swiftprobe}
region0_start=0x104000
case $product in
swiftprobe) title="LMR SWIFTPROBEnetline Updater V2.0" region0_length=0x7BFFC ;;
multimeter) title="LMR TARVO Multimeter Updater V2.0" region0_length=0x3C000 ;;
dosemeter) title="LMR TARVO Dosemeter Updater V1.0" region0_start=0x20000 region0_length=0x60000 ;;
mas) title="LMR TARVO mAs Updater V2.0" region0_length=0x1C000 ;;
esac
if ! [ -x "$simulator" ]; then
  echo "check simulator present FAILED (no $simulator: build the release preset first)"
  exit 1
fi

work=$(mktemp -d)
session=$(dirname "$0")/session.sh
com=$WINEPREFIX/dosdevices/com5
sim_pid= updater_pid= bridge_pid=
cleanup() {
  [ -n "$updater_pid" ] && kill "$updater_pid" 2>/dev/null
  [ -n "$bridge_pid" ] && kill "$bridge_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  wait 2>/dev/null
  if [ "$product" = swiftprobe ]; then rm -f "$com"; else "$session" close "$work/session"; fi
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/../gui/update_checks.sh"

if [ "$product" = swiftprobe ]; then
  "$simulator" --link "$com" --exit-after-start --dump "$work/flash.bin" \
    --summary "$work/summary.txt" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do grep -q '^PORT ' "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
  words=(--port COM5)
else
  "$session" open "$work/session" "$DISPLAY" || exit 1
  export WINEPREFIX=$work/session/prefix
  if [ "$product" = dosemeter ]; then
    sim_words=(cdc)
  else
    sim_words=(hid --product "$product" --pace)
  fi
  "$simulator" "${sim_words[@]}" --exit-after-start --dump "$work/flash.bin" \
    --summary "$work/summary.txt" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do grep -q '^UMOCKDEV_DIR ' "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
  testbed=$(sed -n 's/^UMOCKDEV_DIR //p' "$work/sim.out")
  if [ "$product" = dosemeter ]; then
    "$session" start "$work/session" || exit 1
    "$(dirname "$simulator")/wine_cdc_bridge" "$(dirname "$updater")/usb_device_registry.exe" \
      "$testbed" ttyACM0=COM7 >"$work/bridge.out" 2>"$work/bridge.err" &
    bridge_pid=$!
    for _ in $(seq 300); do grep -q '^READY' "$work/bridge.out" 2>/dev/null && break; sleep 0.1; done
    grep -q '^READY' "$work/bridge.out" || { check "bridge ready" 1 "($(cat "$work/bridge.err"))"; exit 1; }
  else
    "$session" start "$work/session" "$testbed" || exit 1
  fi
  words=()
fi

start=$(date +%s%N)
wine "$updater" "${words[@]}" >"$work/updater.out" 2>&1 &
updater_pid=$!
wid=$(timeout 60 xdotool search --sync --onlyvisible --limit 1 --name "^$title\$" | head -n1)
[ -n "$wid" ] || { check "window with the caption \"$title\"" 1; exit 1; }
echo "figure window-ready $(( ($(date +%s%N) - start) / 1000000 ))"
check "window with the caption \"$title\"" 0

# Without a window manager wine's X window is the client area: 325x355 less the frame.
eval "$(xdotool getwindowgeometry --shell "$wid")"
origin_x=$X origin_y=$Y window_size=${WIDTH}x$HEIGHT
shots=0
screenshot() {
  shots=$((shots + 1))
  grab "$artifacts/$(printf %02d $shots)-$1.png"
}
face=$(grab && pixel 5 5)
# The button's left edge below the progress bar, at its top and at its bottom, differs from the
# dialog's face only while the button shows. Both: a button just hidden can leave its lower part
# on the screen until the page under it is drawn again (the Dosemeter's "Next" while it switches).
button_shown() { [ "$(pixel 80 293)" != "$face" ] && [ "$(pixel 80 311)" != "$face" ]; }

previous=
press() { # press NAME key|click
  local deadline=$((SECONDS + 120)) tries=0
  while [ $SECONDS -lt $deadline ] && running; do
    grab
    if button_shown && [ "$(label)" != "$previous" ]; then
      screenshot "$1"
      previous=$(label)
      while [ $tries -lt 5 ]; do
        if [ "$2" = key ]; then
          xdotool mousemove --window "$wid" 5 5 windowfocus --sync "$wid" key Return
        else
          xdotool mousemove --window "$wid" 160 301 click 1
        fi
        tries=$((tries + 1))
        for _ in $(seq 10); do
          sleep 0.3
          grab
          [ "$(label)" != "$previous" ] && break
        done
        running || break
        button_shown && [ "$(label)" = "$previous" ] || break
      done
      check "pressed $1 ($2)" 0
      return 0
    fi
    sleep 0.3
  done
  check "pressed $1 ($2)" 1 "(no new button within 120 s)"
  return 1
}

# Return while the update runs must not cancel it: the button is hidden then.
# The Dosemeter runs its application: "Next" switches it into its bootloader, which the bridge
# sees come (product 0a2b). The button shows from the start, and a press made before the updater
# has found the instrument is spent on that wait: as a person would, press again until it switches.
switch_with_next() {
  local try
  for _ in $(seq 300); do grep -q '^PLUGGED' "$work/bridge.out" && break; sleep 0.1; done
  grab
  screenshot instructions-Next
  previous=$(label)
  for try in $(seq 6); do
    xdotool mousemove --window "$wid" 5 5 windowfocus --sync "$wid" key Return
    for _ in $(seq 100); do
      if grep -q '^PLUGGED USB.VID_1F03&PID_0A2B' "$work/bridge.out"; then
        check "pressed instructions-Next (key), switched after $try presses" 0
        return 0
      fi
      sleep 0.1
    done
  done
  check "pressed instructions-Next (key)" 1 "(no switch into the bootloader after $try presses)"
  return 1
}
if [ "$product" = dosemeter ]; then switch_with_next || exit 1; fi
press found-OK key && press confirm-Start-update click && sleep 2 && screenshot progress &&
  xdotool mousemove --window "$wid" 5 5 windowfocus --sync "$wid" key Return &&
  press success-Finish key

check_updater_ended
stop_simulator
check_updated_instrument "$work" "$fwpkg" "$package" "$region0_start" "$region0_length"
