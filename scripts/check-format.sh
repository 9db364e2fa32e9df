#!/usr/bin/env bash
# Checks that every C++ file follows the project's .clang-format; lists the files that do not.
# With --fix, formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
# Each finding reads "FILE:LINE:COLUMN: warning: ...".
bad=$(clang-format --dry-run "${files[@]}" 2>&1 | grep -oE '^[^:]+:[0-9]+:[0-9]+: warning' |
  cut -d: -f1 | sort -u || true)
if [ -n "$bad" ]; then
  echo "These files differ from .clang-format (scripts/check-format.sh --fix formats them):"
  echo "$bad"
  exit 1
fi
echo "format: ok (${#files[@]} files)"
