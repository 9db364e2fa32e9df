#!/usr/bin/env bash
# Sets up the wine prefix the Windows tests share and starts its wine server for them all: the
# first start of wine in a new prefix takes a while, and a server of its own keeps each test's
# start short and the server's output out of the tests' output.
#
#   prepare_prefix.sh PREFIX start|stop
set -eu
export WINEPREFIX=$1 WINEDEBUG=-all
case $2 in
start)
  mkdir -p "$WINEPREFIX"
  wineserver -k 2>/dev/null || true # a server left behind by an interrupted run
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 </dev/null
    wineserver -w
  fi
  wineserver -p >"$WINEPREFIX/wineserver.log" 2>&1 </dev/null
  # Start wine's own services (winedevice, explorer) here, with their output in the log: a test
  # that started them would hand them its output, and the test runner waits for that output to
  # end, which it never does while they run.
  wineboot >>"$WINEPREFIX/wineserver.log" 2>&1 </dev/null
  echo "wine prefix ready: $WINEPREFIX"
  ;;
stop)
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  echo "wine server stopped"
  ;;
esac
