#!/usr/bin/env bash
# A wine session of its own, for one test or benchmark at a time: its own copy of the prepared
# prefix (prepare_prefix.sh), hence its own wine server, and its own X display, on which wine's
# desktop comes up. Restarting it never touches the session the other wine tests share, nor
# another test's. A session serves
# - the HID products: wine's HID bus (winebus, in wine's device service) lists Linux hidraw
#   devices through libudev; started under umockdev's preload library, wine's services find the
#   devices of a simulator's testbed instead of the machine's. The testbed is fixed when the
#   session starts, so each simulator run needs a start of its own: `start` ends the one before.
# - the Dosemeter: its devices are written into the prefix by wine_cdc_bridge
#   (tests/wine/cdc_bridge_linux.cpp), which needs a session that runs, inside no testbed.
# The programs run in the session need no preload library.
#
#   session.sh open WORK [DISPLAY]
#       copies the prepared prefix to WORK/prefix and starts an Xvfb display for it, or takes
#       DISPLAY (":N"); the display's number goes to WORK/display
#   session.sh start WORK [TESTBED]
#       (re)starts the session's wine server and services, inside the testbed (UMOCKDEV_DIR)
#       where one is given
#   session.sh close WORK
#       ends the session and its Xvfb, removes the copy
#
# Programs then run with WINEPREFIX=WORK/prefix DISPLAY=:$(cat WORK/display).
set -eu
work=$2
export WINEPREFIX=$work/prefix WINEDEBUG=-all
log=$work/session.log

stop_server() {
  if [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
}

case $1 in
open)
  mkdir -p "$work"
  "$(dirname "$0")/prepare_prefix.sh" "$WINEPREFIX" copy
  if [ $# -ge 3 ]; then
    echo "${3#:}" >"$work/display"
  else
    . "$(dirname "$0")/../gui/xvfb.sh"
    start_xvfb "$work/display" "$work/xvfb.log" || exit 1
    echo "$xvfb_pid" >"$work/xvfb.pid"
  fi
  ;;
start)
  preload=()
  if [ $# -ge 3 ]; then preload=(env LD_PRELOAD=libumockdev-preload.so.0 "UMOCKDEV_DIR=$3"); fi
  export DISPLAY=":$(head -n1 "$work/display")"
  # A server that stays when the last program ends, and wine's services (among them the HID bus)
  # started here, with their output in the log: a program that started them would hand them its
  # output, which its caller then waits for in vain. A start right after the session before was
  # ended fails now and then: it is tried three times.
  for attempt in 1 2 3; do
    stop_server
    if wineserver -p >>"$log" 2>&1 </dev/null &&
      "${preload[@]}" wineboot >>"$log" 2>&1 </dev/null; then
      exit 0
    fi
    echo "session.sh: start $attempt failed" >>"$log"
  done
  tail -n 20 "$log" >&2
  exit 1
  ;;
close)
  stop_server
  if [ -s "$work/xvfb.pid" ]; then
    kill "$(cat "$work/xvfb.pid")" 2>/dev/null || true
  fi
  rm -rf "$WINEPREFIX" "$work/xvfb.pid" "$work/display"
  ;;
*)
  echo "usage: session.sh open|start|close WORK ..." >&2
  exit 2
  ;;
esac
