# An X display of one's own for a test or a wine session; sourced, not run.
#
#   start_xvfb DISPLAY_FILE LOG
#       starts Xvfb in the background (its pid in xvfb_pid) on a free display, writes its number
#       to DISPLAY_FILE and waits until the display answers; returns 1 (after printing the log)
#       when no display comes up.
#
# The number is taken at random from a high range and claimed by Xvfb's lock file
# (/tmp/.X<n>-lock): a display that is taken makes that Xvfb end at once, before it touches any
# socket, and the next number is tried. Xvfb's own choice (-displayfd) is no good beside other
# servers: it tries each number from 0 by creating its socket there, which removes the socket
# file of a server already running on that number, so that its clients can no longer connect.

start_xvfb() {
  local attempt number
  for attempt in $(seq 20); do
    number=$((200 + RANDOM % 700))
    # -noreset: the server would reset whenever its last client goes (the readiness probe, each
    # xdotool call), and a program that connects during a reset finds no display.
    Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp -noreset >"$2" 2>&1 </dev/null &
    xvfb_pid=$!
    # Up once the display answers a client: a program started before would find no display and
    # fall back to its terminal.
    for _ in $(seq 300); do
      # Ours once its lock file names it (another server may answer on a number taken).
      if [ "$(cat "/tmp/.X$number-lock" 2>/dev/null | tr -d ' \n')" = "$xvfb_pid" ] &&
        DISPLAY=":$number" xdpyinfo >/dev/null 2>&1; then
        echo "$number" >"$1"
        return 0
      fi
      kill -0 "$xvfb_pid" 2>/dev/null || break # taken: try another number
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  done
  xvfb_pid=
  echo "Xvfb did not start:"
  cat "$2"
  return 1
}
