# What the window scenarios of a whole update share; sourced, not run.
#
#   check NAME STATUS [DETAIL]
#       prints "check NAME ok" for status 0, else "check NAME FAILED DETAIL"
#   check_updated_instrument WORK FWPKG PACKAGE REGION0_START REGION0_LENGTH
#       after the simulator has ended: prints its summary (WORK/summary.txt) and checks that its
#       flash dump (WORK/flash.bin) holds the package's region 0, that the update ended as
#       "updated" (sealed) and that the application was started
#   grab [FILE]
#       one look at the updater's window: the screen's pixels at origin_x,origin_y of
#       window_size (WIDTHxHEIGHT) into FILE, by default WORK/window.png (cut from the whole
#       screen: "import -window ID" waits for a mouse click once the window is gone)
#   pixel X Y
#       a pixel of that look as RRGGBB
#   label
#       the face of the button in that look, as a signature of its label
#   running
#       whether the updater (updater_pid) still runs
#   check_updater_ended
#       waits (up to 120 s) for the updater to end and checks that it ended with 0; its exit
#       status into `status` (empty if it did not end)
#   stop_simulator [now]
#       lets the simulator (sim_pid) end by itself (after the start command), else ends it; with
#       "now" ends it at once (an instrument that was not told to start)

check() {
  if [ "$2" -eq 0 ]; then echo "check $1 ok"; else echo "check $1 FAILED ${3:-}"; fi
}

check_updated_instrument() {
  local work=$1 fwpkg=$2 package=$3 start=$4 length=$5
  cat "$work/summary.txt" 2>/dev/null
  "$fwpkg" bin "$package" "$start" "$length" >"$work/package.bin"
  head -c $((length)) "$work/flash.bin" >"$work/region0.bin" 2>/dev/null
  cmp -s "$work/package.bin" "$work/region0.bin"
  check "flash equals the package" $? "($(cmp "$work/package.bin" "$work/region0.bin" 2>&1))"
  grep -q "^result: updated" "$work/summary.txt" 2>/dev/null
  check "simulator updated and sealed" $?
  grep -q "^started: yes" "$work/summary.txt" 2>/dev/null
  check "application started" $?
}

grab() {
  timeout 20 import -window root -crop "$window_size+$origin_x+$origin_y" +repage \
    "${1:-$work/window.png}" 2>/dev/null
}
pixel() { convert "$work/window.png" -crop "1x1+$1+$2" -format '%[hex:u]' info: 2>/dev/null; }
label() { convert "$work/window.png" -crop 156x19+82+292 +repage -format '%#' info: 2>/dev/null; }
running() { kill -0 "$updater_pid" 2>/dev/null; }

# One that has not ended stays in updater_pid, for the cleanup to end (its wait would hang).
check_updater_ended() {
  status=
  for _ in $(seq 1200); do
    running || { wait "$updater_pid"; status=$?; updater_pid=; break; }
    sleep 0.1
  done
  check "updater exit code 0" "$([ "$status" = 0 ] && echo 0 || echo 1)" "(exit ${status:-none})"
}

stop_simulator() {
  if [ "${1:-}" != now ]; then
    for _ in $(seq 300); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=
}
