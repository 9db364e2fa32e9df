# An X display of one's own for a test or a wine session; sourced, not run.
#
#   start_xvfb DISPLAY_FILE LOG
#       starts Xvfb in the background (its pid in xvfb_pid) and waits until its display number is
#       in DISPLAY_FILE; returns 1 (after printing the log) when it does not come up. Xvfb picks a
#       free display itself and writes its number to descriptor 3, so that the displays of tests,
#       sessions and other users of X on this machine never collide.

start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$1" >"$2" 2>&1 </dev/null &
  xvfb_pid=$!
  # Up once its number's line has ended and the display answers a client: a program started
  # before would find no display and fall back to its terminal.
  for _ in $(seq 300); do
    [ "$(wc -l <"$1")" -ge 1 ] && DISPLAY=":$(head -n1 "$1")" xdpyinfo >/dev/null 2>&1 &&
      return 0
    sleep 0.1
  done
  echo "Xvfb did not start:"
  cat "$2"
  return 1
}
