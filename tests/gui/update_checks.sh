# What the window scenarios of a whole update share; sourced, not run.
#
#   check NAME STATUS [DETAIL]
#       prints "check NAME ok" for status 0, else "check NAME FAILED DETAIL"
#   check_updated_instrument WORK FWPKG PACKAGE REGION0_START REGION0_LENGTH
#       after the simulator has ended: prints its summary (WORK/summary.txt) and checks that its
#       flash dump (WORK/flash.bin) holds the package's region 0, that the update ended as
#       "updated" (sealed) and that the application was started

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
