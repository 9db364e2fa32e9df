#!/usr/bin/env bash
# The updater's window closed (Escape, as the close box) while the instrument's flash is written,
# against a paced simulator, the user played with xdotool: the window asks whether to stop, "No"
# its default. "Yes" (pressed by its key, y) stops the write after the block in flight; a box
# says that the instrument holds no working firmware until the updater runs again, and once it is
# closed the window ends (with 0), the instrument left in its bootloader, its flash incomplete
# and nothing started. "No" (Enter) goes on: the update completes as usual, and so it does when
# nobody answers ("wait"): the question goes by itself when the write ends. Runs on the display
# that run_gui.sh provides; prints "check NAME ok|FAILED".
#
#   stop_scenario.sh UPDATER SIMULATOR FWPKG PACKAGE ARTIFACT_DIR TITLE yes|no|wait REGION0_START
#                    REGION0_LENGTH [SIMULATOR_WORDS...]
set -u
updater=$1 simulator=$2 fwpkg=$3 package=$4 artifacts=$5 title=$6 answer=$7
region0_start=$8 region0_length=$9
shift 9

work=$(mktemp -d)
. "$(dirname "$0")/scenario_steps.sh"

start_simulator "$simulator" "$@" --pace || exit 1
start_updater "$updater"
find_wizard || exit 1
press found-OK && press confirm-Start-update || exit 1
wait_for_progress || exit 1

xdotool windowfocus "$wid" key Escape
question=$(find_box "$title") || { check "stop asked" 1; exit 1; }
check "stop asked" 0
sleep 0.3
screenshot question
gone() { ! xdotool getwindowname "$question" >/dev/null 2>&1 || \
  ! xdotool search --onlyvisible --name "$title" 2>/dev/null | grep -qx "$question"; }
case "$answer" in
yes)
  xdotool windowfocus "$question" key y
  box=$(find_box "$title" "$question")
  check "no firmware said" "$([ -n "$box" ] && echo 0 || echo 1)"
  sleep 0.3
  screenshot no-firmware
  [ -n "$box" ] && xdotool windowfocus "$box" key Return
  ;;
no)
  xdotool windowfocus "$question" key Return # "No" is the default
  press success-Finish
  ;;
wait)
  # Nobody answers: the question goes once the write has ended.
  for _ in $(seq 1200); do gone && break; sleep 0.1; done
  check "question gone with the write" "$(gone && echo 0 || echo 1)"
  press success-Finish
  ;;
esac

check_updater_ended
if [ "$answer" = yes ]; then
  stop_simulator now
  cat "$work/summary.txt" 2>/dev/null
  grep -q "^result: incomplete" "$work/summary.txt" 2>/dev/null
  check "flash incomplete" $?
  grep -q "^started: no" "$work/summary.txt" 2>/dev/null
  check "bootloader left in charge" $?
else
  stop_simulator
  check_updated_instrument "$work" "$fwpkg" "$package" "$region0_start" "$region0_length"
fi
