#!/usr/bin/env bash
# A whole update in the updater's window against the instrument simulator, the user played with
# xdotool: wait for the button, click it, for "OK", "Start update" and "Finish". Then the updater
# must have ended with 0 and the simulator's flash must equal the package. Runs on the display
# that run_gui.sh provides; prints "check NAME ok|FAILED ...".
#
#   update_scenario.sh UPDATER SIMULATOR FWPKG PACKAGE ARTIFACT_DIR [FAKE_SERIAL WRAPPER]
#
# With FAKE_SERIAL (and umockdev's WRAPPER) the updater runs on a machine with two faked USB
# serial ports, the simulator behind the second, and the user picks it in the connection dialog;
# otherwise the updater is given the simulator's port with --port.
set -u
updater=$1 simulator=$2 fwpkg=$3 package=$4 artifacts=$5 fake_serial=${6:-} wrapper=${7:-}
title="LMR SWIFTPROBEnetline Updater V2.0"
region0_start=0x104000 region0_length=0x7BFFC # the simulator's default flash region 0

work=$(mktemp -d)
sim_pid= updater_pid=
cleanup() {
  [ -n "$updater_pid" ] && kill "$updater_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/update_checks.sh"

"$simulator" --exit-after-start --dump "$work/flash.bin" --summary "$work/summary.txt" \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
port=
for _ in $(seq 300); do
  port=$(sed -n 's/^PORT //p' "$work/sim.out" 2>/dev/null | head -n1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { check "simulator started" 1; cat "$work/sim.err"; exit 1; }

if [ -n "$fake_serial" ]; then
  "$wrapper" "$fake_serial" "$port" "$updater" >"$work/updater.out" 2>&1 &
else
  "$updater" --port "$port" >"$work/updater.out" 2>&1 &
fi
updater_pid=$!

shots=0
screenshot() {
  shots=$((shots + 1))
  timeout 20 import -window root "$artifacts/$(printf %02d $shots)-$1.png" 2>/dev/null
}

# The shown window of the updater that is `width` pixels wide (the dialog 320, the wizard 325).
find_window() { # find_window WIDTH
  local deadline=$((SECONDS + 60)) id
  while [ $SECONDS -lt $deadline ]; do
    for id in $(xdotool search --onlyvisible --name "$title" 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)"
      [ "${WIDTH:-0}" = "$1" ] && { echo "$id"; return 0; }
    done
    sleep 0.2
  done
  return 1
}

if [ -n "$fake_serial" ]; then
  # The list holds ttyUSB0 and ttyUSB1 in that order; the instrument is on the second.
  dialog=$(find_window 320) || { check "connection dialog shown" 1; exit 1; }
  check "connection dialog shown" 0
  xdotool mousemove --window "$dialog" 230 33 click 1
  sleep 0.5
  screenshot connection-list
  xdotool key Down Return
  sleep 0.3
  screenshot connection-chosen
  xdotool mousemove --window "$dialog" 160 76 click 1
fi
wid=$(find_window 325) || { check "window shown" 1; cat "$work/updater.out"; exit 1; }
# Where the window is (no window manager moves it).
eval "$(xdotool getwindowgeometry --shell "$wid")"
origin_x=$X origin_y=$Y
# The window's pixels now (cut from the whole screen: "import -window ID" waits for a mouse click
# once the window is gone); a pixel as RRGGBB; the button's face as a signature of its label.
grab() {
  timeout 20 import -window root -crop "325x355+$origin_x+$origin_y" +repage "$work/window.png" \
    2>/dev/null
}
pixel() { convert "$work/window.png" -crop "1x1+$1+$2" -format '%[hex:u]' info: 2>/dev/null; }
label() { convert "$work/window.png" -crop 156x19+82+292 +repage -format '%#' info: 2>/dev/null; }
# The default button's dark frame at its left edge: only there while the button shows.
button_shown() { [ "$(pixel 80 301)" = "000000" ]; }
running() { kill -0 "$updater_pid" 2>/dev/null; }

# Gives a click three seconds to take effect, and keeps one picture of the progress bar while it
# runs (the green of its filled part at its left end).
progress_seen=
settle() {
  for _ in $(seq 10); do
    sleep 0.3
    grab
    if [ -z "$progress_seen" ] && [ "$(pixel 12 300)" = "06B025" ]; then
      screenshot progress
      progress_seen=1
    fi
  done
}

# Clicks the button once it shows a label other than `previous`, and again if the page stays:
# a click that lands before the sequence waits for it is not seen, as with a person.
previous=
press() { # press NAME
  local deadline=$((SECONDS + 120)) tries=0
  while [ $SECONDS -lt $deadline ] && running; do
    grab
    if button_shown && [ "$(label)" != "$previous" ]; then
      screenshot "$1"
      previous=$(label)
      while [ $tries -lt 5 ]; do
        xdotool mousemove --window "$wid" 160 301 click 1
        tries=$((tries + 1))
        settle
        running || break
        button_shown && [ "$(label)" = "$previous" ] || break
      done
      check "pressed $1" 0
      return 0
    fi
    sleep 0.3
  done
  check "pressed $1" 1 "(no new button within 120 s)"
  return 1
}

press found-OK && press confirm-Start-update && press success-Finish

status=
for _ in $(seq 1200); do
  running || { wait "$updater_pid"; status=$?; break; }
  sleep 0.1
done
updater_pid=
check "updater exit code 0" "$([ "$status" = 0 ] && echo 0 || echo 1)" "(exit ${status:-none})"

for _ in $(seq 300); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
kill "$sim_pid" 2>/dev/null
wait "$sim_pid" 2>/dev/null
sim_pid=
check_updated_instrument "$work" "$fwpkg" "$package" "$region0_start" "$region0_length"
