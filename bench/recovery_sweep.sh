#!/usr/bin/env bash
# The recovery sweep: every way of interrupting an update (the updater killed, SIGINT, SIGTERM,
# the instrument's power cut, unplugged and plugged in again) at every position (during the erase,
# at each write block, before the finish), each followed by one more run of the updater, on every
# transport. Prints a line per case, then per transport how many reruns completed the update of
# the cases tried and how long they took.
#
# The shipped packages have thousands of blocks, so the sweep builds the updaters a second time
# around small packages cut from the release build's ones (srec_cat): a few blocks of code with
# the identity block, and what each family needs to hold a complete application (the SWIFTPROBE
# the last word of its region 0, the Dosemeter its identity block in region 1).
#
#   bench/recovery_sweep.sh [RELEASE_BUILD [SWEEP_BUILD]] [-- recovery_sweep words...]
#   (default build/release and build/recovery-sweep; e.g. -- --logs /tmp/sweep-logs mas)
set -euo pipefail
source=$(realpath "$(dirname "$0")/..")
release=$source/build/release
sweep=$source/build/recovery-sweep
[ $# -gt 0 ] && [ "$1" != "--" ] && { release=$(realpath "$1"); shift; }
[ $# -gt 0 ] && [ "$1" != "--" ] && { sweep=$(realpath -m "$1"); shift; }
[ "${1:-}" = "--" ] && shift

command -v srec_cat >/dev/null || { echo "recovery_sweep: srec_cat not found (srecord)" >&2; exit 1; }
mkdir -p "$sweep/packages"

# product, then the ranges to keep: START END (END exclusive) ...
cut_package() {
  local product=$1
  shift
  local from=$release/products/$product/package.s19
  [ -f "$from" ] || { echo "recovery_sweep: $from not found (build $release first)" >&2; exit 1; }
  srec_cat "$from" -crop "$@" -o "$sweep/packages/$product.s19" -Address_Length=4 \
    -Output_Block_Size=32
}
# 4 blocks of 236 bytes and region 0's last word.
cut_package swiftprobe 0x104000 0x1043B0 0x17FFF8 0x17FFFC
# 3 blocks of 236 bytes and the identity block.
cut_package dosemeter 0x20000 0x202C4 0xE4201000 0xE4201038
# 3 blocks of 256 and of 128 bytes, each with the identity block.
cut_package multimeter 0x104000 0x104300
cut_package mas 0x104000 0x104180

cmake -S "$source" -B "$sweep" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DFWUP_PACKAGE_SWIFTPROBE="$sweep/packages/swiftprobe.s19" \
  -DFWUP_PACKAGE_DOSEMETER="$sweep/packages/dosemeter.s19" \
  -DFWUP_PACKAGE_MULTIMETER="$sweep/packages/multimeter.s19" \
  -DFWUP_PACKAGE_MAS="$sweep/packages/mas.s19" >/dev/null
cmake --build "$sweep" -j "$(nproc)" --target recovery_sweep
"$sweep/bin/recovery_sweep" "$@"
