#!/usr/bin/env bash
# Makes the Debian package of a build and checks it: one .deb in the build folder holding every
# product's updater, the simulator and fwpkg, the udev rule, a desktop entry and icons per
# product, the manual pages, copyright and changelog; and lintian finds no error in it.
#
#   check_deb.sh BUILD_DIR PACKAGE_NAME UDEV_RULE PRODUCT...
set -euo pipefail
build=$1 package=$2 rule=$3
shift 3
cmake --build "$build" --target package >/dev/null
mapfile -t debs < <(find "$build" -maxdepth 1 -name "${package}_*.deb")
[ ${#debs[@]} -eq 1 ] || { echo "expected one ${package} .deb in $build, found ${#debs[@]}"; exit 1; }
deb=${debs[0]}
listing=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|')

missing=0
expect() {
  if ! grep -qx "$1" <<<"$listing"; then
    echo "missing from the package: $1"
    missing=1
  fi
}
expect "$rule"
expect /usr/bin/instrument-sim
expect /usr/bin/fwpkg
expect /usr/share/man/man1/instrument-sim.1.gz
expect /usr/share/man/man1/fwpkg.1.gz
expect "/usr/share/doc/$package/copyright"
expect "/usr/share/doc/$package/changelog.gz"
for product in "$@"; do
  expect "/usr/bin/$product-updater"
  expect "/usr/share/applications/$product-updater.desktop"
  expect "/usr/share/man/man1/$product-updater.1.gz"
  for size in 16 32 48 64 128; do
    expect "/usr/share/icons/hicolor/${size}x${size}/apps/$product-updater.png"
  done
done
# The rule must take effect before the seat's late rules apply the uaccess tag.
[[ "$(basename "$rule")" < "73-seat-late.rules" ]] || { echo "$rule sorts after 73-seat-late.rules"; missing=1; }
dpkg-deb --fsys-tarfile "$deb" | tar -xO ".$rule" | grep -q 'ATTRS{idVendor}=="1f03", TAG+="uaccess"' ||
  { echo "the udev rule does not tag the instruments with uaccess"; missing=1; }
dpkg-deb --fsys-tarfile "$deb" | tar -xO ".$rule" |
  grep -q 'ATTRS{idVendor}=="1f03", ENV{ID_MM_DEVICE_IGNORE}="1"' ||
  { echo "the udev rule does not keep ModemManager away from the instruments"; missing=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work"
for product in "$@"; do
  desktop-file-validate "$work/usr/share/applications/$product-updater.desktop" || missing=1
done
# Every manual page renders without a warning, and an updater's says what --help does not.
for page in "$work"/usr/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$(basename "$page"): $warnings"; missing=1; }
done
for product in "$@"; do
  text=$(MANWIDTH=80 man -E UTF-8 -l "$work/usr/share/man/man1/$product-updater.1.gz" 2>/dev/null)
  for section in "EXIT STATUS" STATION FILES ENVIRONMENT EXAMPLES dialout "$rule"; do
    grep -q -- "$section" <<<"$text" || { echo "$product-updater.1: no $section"; missing=1; }
  done
done
[ $missing -eq 0 ] || exit 1

lintian --allow-root --fail-on error "$deb"
echo "package: $(basename "$deb") ok"
