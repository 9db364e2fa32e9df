#!/usr/bin/env bash
# Reads the product's package as whole processes: fwpkg info against objcopy and srec_cat
# converting it to binary. Prints the median of several runs of each and the ratios.
# Goal: fwpkg takes at most half of objcopy's time.
#
#   bench/compare_fwpkg.sh [BUILD_DIR [RUNS]]      (PACKAGE=FILE reads another package)
set -euo pipefail
[ -n "${EPOCHREALTIME:-}" ] || { echo "compare_fwpkg: needs bash 5 (EPOCHREALTIME)" >&2; exit 1; }

build=${1:-build/release}
runs=${2:-21}
fwpkg=$build/bin/fwpkg
package=${PACKAGE:-$build/products/${PRODUCT:-swiftprobe}/package.s19}
for needed in "$fwpkg" "$package"; do
  [ -e "$needed" ] || { echo "compare_fwpkg: $needed not found (build first)" >&2; exit 1; }
done
for tool in objcopy srec_cat; do
  command -v $tool >/dev/null || { echo "compare_fwpkg: $tool not installed" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Wall time of one run in microseconds, on bash's own clock so that starting a clock process is
# not part of what is measured.
time_us() {
  local start=${EPOCHREALTIME/[.,]/}
  "$@" >/dev/null 2>&1
  local end=${EPOCHREALTIME/[.,]/}
  echo $((10#$end - 10#$start))
}
median() { printf '%s\n' "$@" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }

run_fwpkg() { "$fwpkg" info "$package"; }
run_objcopy() { objcopy -I srec -O binary "$package" "$tmp/objcopy.bin"; }
run_srec_cat() { srec_cat "$package" -o "$tmp/srec_cat.bin" -binary; }

# One warm-up each, then the three in turn, so that a change in the machine's load hits all three.
run_fwpkg >/dev/null 2>&1; run_objcopy >/dev/null 2>&1; run_srec_cat >/dev/null 2>&1
fwpkg_times=() objcopy_times=() srec_times=()
for ((i = 0; i < runs; i++)); do
  fwpkg_times+=("$(time_us run_fwpkg)")
  objcopy_times+=("$(time_us run_objcopy)")
  srec_times+=("$(time_us run_srec_cat)")
done
t_fwpkg=$(median "${fwpkg_times[@]}")
t_objcopy=$(median "${objcopy_times[@]}")
t_srec=$(median "${srec_times[@]}")

awk -v f="$t_fwpkg" -v o="$t_objcopy" -v s="$t_srec" -v n="$runs" -v p="$package" 'BEGIN {
  printf "package %s, median of %d runs\n", p, n
  printf "  fwpkg info      %8.2f ms\n", f / 1000
  printf "  objcopy binary  %8.2f ms\n", o / 1000
  printf "  srec_cat binary %8.2f ms\n", s / 1000
  printf "  fwpkg/objcopy   %8.2f   (goal <= 0.50: %s)\n", f / o, (f <= o / 2) ? "met" : "MISSED"
  printf "  fwpkg/srec_cat  %8.2f\n", f / s
}'
