#!/usr/bin/env bash
# Builds and runs the whole test suite: release, ASan+UBSan and TSan builds, then a bounded
# fuzzing run of the parsers. FUZZ_SECONDS=0 skips fuzzing; VARIANTS="release" runs one build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
variants=${VARIANTS:-"release asan tsan"}
for v in $variants; do
  echo "=== $v build"
  cmake --preset "$v" -DFWUP_WERROR=ON >/dev/null
  cmake --build --preset "$v" -j "$jobs"
  echo "=== $v tests"
  ctest --preset "$v" -j "$jobs"
done

if [ "${FUZZ_SECONDS:-60}" -gt 0 ] && [ -x tests/fuzz/run.sh ]; then
  echo "=== fuzzing (${FUZZ_SECONDS:-60} s per target)"
  tests/fuzz/run.sh "${FUZZ_SECONDS:-60}"
fi
echo "=== all tests passed"
