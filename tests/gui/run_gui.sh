#!/usr/bin/env bash
# Runs one GUI scenario on a private Xvfb display and plays the user with xdotool.
#
#   run_gui.sh ARTIFACT_DIR COMMAND [ARGS...]
#
# COMMAND prints what it waits for, one line each (see wizard_script.cpp):
#   await click X Y     click at X,Y inside the updater's window
#   await key NAME      press a key in the updater's window (Escape, Return, ...)
#   await choose N      open the connection list, pick entry N, press OK
#   check-icon          the window must carry an icon (_NET_WM_ICON)
#   shot NAME           a screenshot of the screen to ARTIFACT_DIR/NAME.png, then the line
#                       "taken" on COMMAND's standard input (read it to hold the screen until then)
# and "check NAME FAILED ..." for a failed check. The exit code is COMMAND's, or 1 when the
# script saw a failure, or 77 (skip) when Xvfb or xdotool is missing (a failure where
# FWUP_REQUIRE_ALL is set, as in CI).
#
# With FWUP_DISPLAY_FILE set, the scenario runs on the display whose number that file holds (the
# wine tests' session, whose desktop is bound to it) instead of a private one.
set -u

skip=77
[ -n "${FWUP_REQUIRE_ALL:-}" ] && skip=1
for tool in Xvfb xdotool xdpyinfo; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed"
    exit $skip
  fi
done

artifacts=$1
shift
mkdir -p "$artifacts"
work=$(mktemp -d)
xvfb_pid=
command_pid=
cleanup() {
  [ -n "$command_pid" ] && kill "$command_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

if [ -n "${FWUP_DISPLAY_FILE:-}" ]; then
  cp "$FWUP_DISPLAY_FILE" "$work/display"
else
  . "$(dirname "$0")/xvfb.sh"
  start_xvfb "$work/display" "$work/xvfb.log" || exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
echo "display $DISPLAY"

title="LMR SWIFTPROBEnetline Updater V2.0"
failed=0

window() {
  timeout 60 xdotool search --sync --onlyvisible --limit 1 --name "$title" | head -n1
}

act() { # act WORDS...: the user's action for one "await" line
  local wid
  wid=$(window)
  if [ -z "$wid" ]; then
    echo "FAILED: no window \"$title\" for: $*"
    failed=1
    return
  fi
  case "$1" in
    click)
      xdotool mousemove --window "$wid" "$2" "$3" click 1
      ;;
    key)
      xdotool mousemove --window "$wid" 5 5 windowfocus "$wid" key "$2"
      ;;
    choose)
      # The list shows entry 0; the pulled-down menu answers the arrow keys.
      xdotool mousemove --window "$wid" 230 33 click 1
      sleep 0.5
      command -v import >/dev/null 2>&1 && timeout 20 import -window root "$artifacts/list-open.png"
      for _ in $(seq "$2"); do xdotool key Down; done
      xdotool key Return
      sleep 0.3
      xdotool mousemove --window "$wid" 160 76 click 1
      ;;
  esac
}

check_icon() {
  local wid
  wid=$(window)
  if ! command -v xprop >/dev/null 2>&1; then
    echo "note: no xprop, window icon not checked"
  elif xprop -id "$wid" _NET_WM_ICON | grep -q "Icon (32 x 32)"; then
    echo "check window icon ok"
  else
    echo "check window icon FAILED"
    failed=1
  fi
}

mkfifo "$work/out" "$work/in"
exec 5<>"$work/in" # held open both ways: neither end waits for the other to open it
"$@" <"$work/in" >"$work/out" 2>"$work/err" &
command_pid=$!
exec 4<"$work/out"
while true; do
  if ! IFS= read -r -t 180 line <&4; then
    if [ $? -gt 128 ]; then
      echo "FAILED: no word from the scenario for 180 s"
      kill "$command_pid" 2>/dev/null
    fi
    break
  fi
  line=${line%$'\r'} # a Windows program's line end
  echo "$line"
  case "$line" in
  "await "*) read -r -a words <<<"${line#await }"; act "${words[@]}" ;;
  check-icon) check_icon ;;
  "shot "*)
    command -v import >/dev/null 2>&1 &&
      timeout 20 import -window root "$artifacts/${line#shot }.png"
    echo taken >&5
    ;;
  esac
done | tee "$artifacts/log"
# The loop ran in a subshell (the pipe): read its verdict back from the log.
grep -q "FAILED" "$artifacts/log" && failed=1

wait "$command_pid"
status=$?
command_pid=
if [ -s "$work/err" ]; then
  echo "--- stderr"
  cat "$work/err"
fi
echo "exit $status"
[ $status -eq 0 ] && [ $failed -ne 0 ] && status=1
exit $status
