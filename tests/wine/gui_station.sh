#!/usr/bin/env bash
# The station in the Windows updater's window under wine, on the display run_gui.sh provides:
# four paced Multimeters on wine's HID bus (a session of this test's own, session.sh), the second
# failing in the middle of its write, the third refusing the package. What the window shows is
# read from it (the file FWUP_STATION_WINDOW_STATE names, written after every drawing as painted),
# never from pixels: a tile each in the order of their places (wine's HID devices have no place
# on the bus and no serial number: their paths), each with its end in its tone; the counts; then
# Close, clicked with xdotool, ends the program with the station's exit code 1. Prints
# "check NAME ok|FAILED ..."; the screen while they are written and at the end goes to ARTIFACTS.
# With "stop": two Multimeters, and Stop while they are written asks first: "No" (Enter, the
# default) goes on, "Yes" (y) stops them both, after the block in flight; none is updated.
#
#   gui_station.sh UPDATER_EXE SIMULATOR ARTIFACT_DIR [stop]
set -u
updater=$1 simulator=$2 artifacts=$3 mode=${4:-four}
mkdir -p "$artifacts"
work=$(mktemp -d)
session=$(dirname "$0")/session.sh
sim_pid= updater_pid=
cleanup() {
  [ -n "$updater_pid" ] && kill "$updater_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  wait 2>/dev/null
  "$session" close "$work/session"
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/../gui/update_checks.sh"
if ! [ -x "$simulator" ]; then
  check "simulator present" 1 "(no $simulator: build the release preset first)"
  exit 1
fi

"$session" open "$work/session" "$DISPLAY" || exit 1
export WINEPREFIX=$work/session/prefix
words=(hid --product multimeter --pace --exit-after-start)
count=4
[ "$mode" = stop ] && count=2
for k in $(seq 0 $((count - 1))); do
  [ $k -gt 0 ] && words+=(--next)
  words+=(--usb-port "1-$((5 + k))" --usb-serial "MM-000$((k + 1))")
  [ "$mode" = four ] && [ $k -eq 1 ] && words+=(--fault error@middle)
  [ "$mode" = four ] && [ $k -eq 2 ] && words+=(--min-version 9.0)
done
"$simulator" "${words[@]}" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do grep -q '^UMOCKDEV_DIR ' "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
testbed=$(sed -n 's/^UMOCKDEV_DIR //p' "$work/sim.out")
"$session" start "$work/session" "$testbed" || exit 1

state=$work/state
# Each as wine's HID bus lists it (it may list them one by one after the session's start).
FWUP_STATION_WINDOW_STATE=$state wine "$updater" --station --wait-new --count $count \
  >"$work/updater.out" 2>&1 &
updater_pid=$!
running() { kill -0 "$updater_pid" 2>/dev/null; }
wid=$(timeout 60 xdotool search --sync --onlyvisible --limit 1 --name ' - Station$' | head -n1)
click_button() { # the window's button, where the window says it is
  local x y w h
  read -r x y w h < <(grep '^button ' "$state" | cut -f2)
  xdotool mousemove --window "$wid" $((x + w / 2)) $((y + h / 2)) click 1
}
close_window() { # Close, then the updater's end: its exit code into `code`
  click_button
  for _ in $(seq 300); do running || break; sleep 0.1; done
  wait "$updater_pid"
  code=$?
  updater_pid=
}
wait_for() { # wait_for PATTERN: until the window's state has a line that matches
  local deadline=$((SECONDS + 300))
  while [ $SECONDS -lt $deadline ] && running; do
    grep -q "$1" "$state" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}

if [ "$mode" = stop ]; then
  wait_for $'\tprogramming [1-9]'
  check "written" $?
  click_button
  wait_for '^question open'
  check "Stop asks while written" $?
  # The question's box on the screen (the state says it is asked just before it shows).
  for _ in $(seq 100); do
    [ "$(xdotool search --onlyvisible --name ' - Station$' | wc -l)" -ge 2 ] && break
    sleep 0.1
  done
  timeout 20 import -window root "$artifacts/station-stop-question.png"
  xdotool key Return
  wait_for '^question closed'
  check "\"No\" closes the question" $?
  grep -q $'\tprogramming ' "$state"
  check "\"No\" goes on with the write" $? "($(cat "$state"))"
  click_button
  wait_for '^question open'
  check "Stop asks again" $?
  xdotool key y
  wait_for '^button Close'
  check "\"Yes\" stops the station" $? "($(cat "$state"))"
  cat "$state"
  [ "$(grep -c $'^tile.*\tbad\t' "$state")" -eq 2 ]
  check "neither is updated" $?
  close_window
  check "Close ends with a failure's exit code" "$([ $code -ne 0 ]; echo $?)" "(exit $code)"
  exit 0
fi
shot=0
deadline=$((SECONDS + 600))
while [ $SECONDS -lt $deadline ] && running; do
  if [ $shot -eq 0 ] && grep -q $'\tprogramming [1-9]' "$state" 2>/dev/null; then
    timeout 20 import -window root "$artifacts/station-running.png"
    shot=1
  fi
  grep -q '^button Close' "$state" 2>/dev/null && break
  sleep 0.2
done
grep -q '^button Close' "$state" 2>/dev/null
check "the station ended" $? "($(cat "$state" 2>/dev/null))"
timeout 20 import -window root "$artifacts/station-end.png"
cat "$state"

grep -q "^heading waiting 0    running 0    updated 2    failed 2$" "$state"
check "the counts" $?
tiles=$(grep '^tile' "$state")
[ "$(echo "$tiles" | wc -l)" -eq 4 ]
check "a tile per instrument" $?
[ "$(grep -c '^result ' "$state")" -eq 4 ]
check "the results listed" $?
# The tiles' tones and ends, in the order of the instruments' paths.
ends=$(echo "$tiles" | cut -f5,6 | tr '\t' ' ' | tr '\n' '|')
expected="updated good|failed: Communication error occured. Update did not succeed. bad|"
expected+="refused: Downgrade not possible. Please contact LMR. bad|updated good|"
[ "$ends" = "$expected" ]
check "each tile's end and tone" $? "($ends)"
echo "$tiles" | sed -n 2p | cut -f7 | grep -q '^failed: .*(update failed: '
check "the whole reason in the tooltip" $?

close_window
check "Close ends with the station's exit code" "$([ $code -eq 1 ]; echo $?)" "(exit $code)"
