#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) in build/fuzz (the fuzz preset) and runs
# them on copies of their seed corpora, sharing one time budget in seconds (default 120) evenly.
# Exits non-zero when a target crashes; the input that did it is left in build/fuzz/artifacts/.
set -euo pipefail
budget=${1:-120}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build/fuzz

cd "$root"
cmake --preset fuzz >/dev/null

# target name -> seed corpus folder under tests/fuzz/corpus/
targets=(srecord rs_answer cdc_answer hid_descriptor hid_answer terminal_input command_line)
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"
seconds=$(( budget / ${#targets[@]} ))
[ "$seconds" -ge 1 ] || seconds=1

mkdir -p "$build/artifacts"
for name in "${targets[@]}"; do
  work=$build/corpus/$name
  rm -rf "$work"
  mkdir -p "$work"
  cp -R "$here/corpus/$name/." "$work/"
  echo "=== fuzz_$name for ${seconds} s"
  "$build/bin/fuzz_$name" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/fuzz_$name-" "$work"
done
