#!/usr/bin/env bash
# The wine prefixes of the Windows tests. Making a prefix (wine's first start in it) takes long, so
# one is prepared once per machine and user, in the user's cache
# (${XDG_CACHE_HOME:-~/.cache}/lmr-updater/wine-prefix-KEY, KEY from wine's version and this
# script), and every prefix the tests use is a copy of it: wine's own programs and libraries
# (drive_c/windows/system32, which a session only reads) as hard links where the file system
# allows, everything else copied. A copy can be moved: wine keeps no path of its prefix in it.
#
# The shared prefix's session: the Windows tests share one prefix and its wine server, started
# here for them all: a server of its own keeps each test's start short and the server's output
# out of the tests' output. Wine's desktop (explorer) is bound to the X display of the program
# that started it; it goes when no program uses it any more, and the next windowed program brings
# it back on its own display. So the server's session has one Xvfb display of its own (its number
# is in PREFIX/display), which every test that runs a windowed program here is given, and which the
# window tests use one after the other.
#
#   prepare_prefix.sh PREFIX copy         PREFIX becomes a new copy of the prepared prefix
#   prepare_prefix.sh PREFIX start|stop   the shared prefix's session (PREFIX a copy, renewed when
#                                         the prepared prefix changed)
set -eu
. "$(dirname "$0")/../gui/xvfb.sh"
export WINEPREFIX=$1 WINEDEBUG=-all
display_file=$WINEPREFIX/display
xvfb_pid_file=$WINEPREFIX/xvfb.pid

cache=${XDG_CACHE_HOME:-~/.cache}/lmr-updater # ~ also where HOME is unset
key=$({ wine --version; cat "$0"; } 2>/dev/null | sha256sum | cut -c1-16)
prepared=$cache/wine-prefix-$key

stop_xvfb() {
  if [ -s "$xvfb_pid_file" ]; then
    kill "$(cat "$xvfb_pid_file")" 2>/dev/null || true
  fi
  rm -f "$xvfb_pid_file" "$display_file"
}

# Makes the prepared prefix unless it is there; one maker at a time, and a prefix takes its name
# only once it is whole.
prepare() {
  [ -f "$prepared/.prepared" ] && return 0
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock 9
  if [ ! -f "$prepared/.prepared" ]; then
    local making
    making=$(mktemp -d "$cache/.making.XXXXXX")
    (
      export WINEPREFIX=$making/prefix
      start_xvfb "$making/display" "$making/xvfb.log" >&2 || exit 1
      trap 'kill $xvfb_pid 2>/dev/null' EXIT
      export DISPLAY=":$(head -n1 "$making/display")"
      wineboot --init >/dev/null 2>&1 </dev/null
      wineserver -w
      # Wine's HID bus tries SDL first and, without it, never starts its udev bus, through which
      # the HID sessions (session.sh) see a simulator's devices. The server writes the registry
      # out when it ends.
      wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' \
        /t REG_DWORD /d 0 /f >/dev/null 2>&1 </dev/null
      wineserver -w
      grep -q '^"Enable SDL"=dword:00000000' "$WINEPREFIX/system.reg"
    ) || { rm -rf "$making"; echo "prepare_prefix.sh: no wine prefix could be made" >&2; exit 1; }
    echo "$key" >"$making/prefix/.prepared"
    mv "$making/prefix" "$prepared"
    rm -rf "$making"
    # Prepared prefixes of other wine versions or scripts that no copy was made of for a day,
    # and what an interrupted maker left.
    find "$cache" -mindepth 1 -maxdepth 1 \( -name 'wine-prefix-*' -o -name '.making.*' \) \
      -mmin +1440 -exec rm -rf {} +
  fi
  flock -u 9
  exec 9>&-
}

# PREFIX becomes a new copy of the prepared prefix.
copy() {
  prepare
  touch "$prepared" # in use: kept
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  tar -C "$prepared" --exclude=./drive_c/windows/system32 -cf - . | tar -C "$WINEPREFIX" -xf -
  cp -al "$prepared/drive_c/windows/system32" "$WINEPREFIX/drive_c/windows/" 2>/dev/null ||
    cp -a "$prepared/drive_c/windows/system32" "$WINEPREFIX/drive_c/windows/"
}

case $2 in
copy)
  copy
  ;;
start)
  if [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi # left by an interrupted run
  stop_xvfb
  if [ "$(cat "$WINEPREFIX/.prepared" 2>/dev/null)" != "$key" ]; then copy; fi
  start_xvfb "$display_file" "$WINEPREFIX/xvfb.log" || exit 1
  echo "$xvfb_pid" >"$xvfb_pid_file"
  export DISPLAY=":$(head -n1 "$display_file")"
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
*)
  echo "usage: prepare_prefix.sh PREFIX copy|start|stop" >&2
  exit 2
  ;;
esac
