#!/usr/bin/env bash
# Sets up the wine prefix the Windows tests share and starts its wine server for them all: the
# first start of wine in a new prefix takes a while, and a server of its own keeps each test's
# start short and the server's output out of the tests' output.
#
# Wine's desktop (explorer) is bound to the X display of the program that started it; it goes
# when no program uses it any more, and the next windowed program brings it back on its own
# display. So the server's session has one Xvfb display of its own (its number is in
# PREFIX/display), which every test that runs a windowed program here is given, and which the
# window tests use one after the other.
#
#   prepare_prefix.sh PREFIX start|stop
set -eu
. "$(dirname "$0")/../gui/xvfb.sh"
export WINEPREFIX=$1 WINEDEBUG=-all
display_file=$WINEPREFIX/display
xvfb_pid_file=$WINEPREFIX/xvfb.pid

stop_xvfb() {
  if [ -s "$xvfb_pid_file" ]; then
    kill "$(cat "$xvfb_pid_file")" 2>/dev/null || true
  fi
  rm -f "$xvfb_pid_file" "$display_file"
}

case $2 in
start)
  mkdir -p "$WINEPREFIX"
  wineserver -k 2>/dev/null || true # a server left behind by an interrupted run
  stop_xvfb
  start_xvfb "$display_file" "$WINEPREFIX/xvfb.log" || exit 1
  echo "$xvfb_pid" >"$xvfb_pid_file"
  export DISPLAY=":$(head -n1 "$display_file")"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 </dev/null
    wineserver -w
  fi
  # Wine's HID bus tries SDL first and, without it, never starts its udev bus, through which the
  # HID sessions (hid_session.sh, which copies this prefix) see a simulator's devices. The value
  # must be on disk before anyone copies the prefix: the server writes the registry out when it
  # ends.
  if ! grep -q '^"Enable SDL"=dword:00000000' "$WINEPREFIX/system.reg"; then
    wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' \
      /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null
    wineserver -w
  fi
  wineserver -p >"$WINEPREFIX/wineserver.log" 2>&1 </dev/null
  # Start wine's own services (winedevice, explorer) here, with their output in the log: a test
  # that started them would hand them its output, and the test runner waits for that output to
  # end, which it never does while they run.
  wineboot >>"$WINEPREFIX/wineserver.log" 2>&1 </dev/null
  echo "wine prefix ready: $WINEPREFIX, display $DISPLAY"
  ;;
stop)
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  stop_xvfb
  echo "wine server stopped"
  ;;
esac
