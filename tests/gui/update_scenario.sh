#!/usr/bin/env bash
# A whole update in the updater's window against the instrument simulator, the user played with
# xdotool: wait for the button, click it, for "OK", "Start update" and "Finish". Then the updater
# must have ended with 0 and the simulator's flash must equal the package. Runs on the display
# that run_gui.sh provides; prints "check NAME ok|FAILED ...".
#
#   update_scenario.sh UPDATER SIMULATOR FWPKG PACKAGE ARTIFACT_DIR [FAKE_SERIAL WRAPPER]
#   update_scenario.sh UPDATER SIMULATOR FWPKG PACKAGE ARTIFACT_DIR --log record|lost
#
# With FAKE_SERIAL (and umockdev's WRAPPER) the updater runs on a machine with two faked USB
# serial ports, the simulator behind the second, and the user picks it in the connection dialog;
# otherwise the updater is given the simulator's port with --port. With --log it keeps a record:
# "record" checks the line it wrote, "lost" gives it a file that cannot be written (/dev/full),
# and once the wizard has ended a box must say so, the updater still ending with 0.
set -u
updater=$1 simulator=$2 fwpkg=$3 package=$4 artifacts=$5 fake_serial=${6:-} wrapper=${7:-}
record=
[ "$fake_serial" = --log ] && record=$wrapper fake_serial= wrapper=
title="LMR SWIFTPROBEnetline Updater V2.0" product="LMR SWIFTPROBEnetline Updater" version=V2.0
region0_start=0x104000 region0_length=0x7BFFC # the simulator's default flash region 0

work=$(mktemp -d)
. "$(dirname "$0")/scenario_steps.sh"

start_simulator "$simulator" || exit 1
if [ -n "$fake_serial" ]; then
  "$wrapper" "$fake_serial" "$sim_at" "$updater" >"$work/updater.out" 2>&1 &
  updater_pid=$!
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
elif [ "$record" = lost ]; then
  start_updater "$updater" --log /dev/full
elif [ "$record" = record ]; then
  start_updater "$updater" --log "$work/record.jsonl"
else
  start_updater "$updater"
fi
find_wizard || exit 1
# The window's class is the program's name, as its desktop entry's StartupWMClass says.
class=$(xprop -id "$wid" WM_CLASS)
check "window class is the program's name" \
  "$(case "$class" in *\"$(basename "$updater")\"*) echo 0 ;; *) echo 1 ;; esac)" "($class)"

press found-OK && press confirm-Start-update && press success-Finish

if [ "$record" = lost ]; then
  # Once the wizard has gone, a box of its own says that the record was not written.
  box=$(find_box "$product")
  check "lost record said" "$([ -n "$box" ] && echo 0 || echo 1)" "$(for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do xdotool getwindowname $w; done | tr "\n" "|")"
  sleep 0.3
  screenshot record-lost
  [ -n "$box" ] && xdotool windowfocus "$box" key Return
fi
check_updater_ended
stop_simulator
check_updated_instrument "$work" "$fwpkg" "$package" "$region0_start" "$region0_length"
if [ "$record" = record ]; then
  cat "$work/record.jsonl" 2>/dev/null
  check "one record" "$([ "$(wc -l <"$work/record.jsonl")" = 1 ] && echo 0 || echo 1)"
  for field in '"record":1' '"result":"updated"' '"exit_code":0' '"interrupted":false' \
    "\"after\":\"$version\"" "\"package\":\"$version\"" \
    "\"package_sha256\":\"$(sha256sum "$package" | cut -c1-64)\""; do
    grep -qF "$field" "$work/record.jsonl"
    check "record holds $field" $?
  done
fi
