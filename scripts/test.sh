#!/usr/bin/env bash
# Builds and runs the whole test suite: the format check, release, ASan+UBSan and TSan builds,
# then a bounded fuzzing run of the parsers. Everything a test needs is installed first, and a
# test that cannot run fails instead of being skipped.
#
# The release pass also cross-builds the Windows preset (mingw-w64) and runs its tests under wine
# against the release build's simulator.
#
#   VARIANTS="release"   run one build only
#   FUZZ_SECONDS=0       skip fuzzing (default: 120 s shared by all fuzz targets)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export FWUP_REQUIRE_ALL=1

echo "=== format"
scripts/check-format.sh

jobs=$(nproc)
variants=${VARIANTS:-"release asan tsan"}
for v in $variants; do
  echo "=== $v build"
  cmake --preset "$v" -DFWUP_WERROR=ON -DFWUP_REQUIRE_ALL=ON >/dev/null
  cmake --build --preset "$v" -j "$jobs"
  echo "=== $v tests"
  ctest --preset "$v" -j "$jobs"
  if [ "$v" = release ]; then
    echo "=== windows build and tests (wine)"
    start=$SECONDS
    cmake --preset windows -DFWUP_WERROR=ON -DFWUP_REQUIRE_ALL=ON >/dev/null
    cmake --build --preset windows -j "$jobs"
    ctest --preset windows -j "$jobs"
    echo "windows: $((SECONDS - start)) s"
  fi
done

fuzz=${FUZZ_SECONDS:-120}
if [ "$fuzz" -gt 0 ]; then
  echo "=== fuzzing (${fuzz} s in all)"
  tests/fuzz/run.sh "$fuzz"
fi
echo "=== all tests passed"
