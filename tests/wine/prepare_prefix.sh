#!/usr/bin/env bash
# Sets up the wine prefix the Windows tests share (the first start of wine in a new prefix takes
# a while) and waits until its wine server has gone, so that no test races the set-up.
#
#   prepare_prefix.sh PREFIX
set -eu
export WINEPREFIX=$1 WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 </dev/null
fi
wineserver -w
echo "wine prefix ready: $WINEPREFIX"
