#!/bin/sh
# Builds the libFuzzer targets with clang in build/fuzz and runs each for a
# bounded time (FUZZ_SECONDS, default 60) from a seed corpus made of the
# text-form fixtures in tests/fuzz/seeds.  Exits non-zero when a target
# crashes or a build step fails.
set -e
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
dir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORV_FUZZ=ON -DMORV_TESTS=OFF -DMORV_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" --target mapping_fuzz mapping_fuzz_seed
corpus=$dir/corpus/mapping
mkdir -p "$corpus"
"$dir/tests/fuzz/mapping_fuzz_seed" "$corpus" tests/fuzz/seeds/*.txt
# Findings that once broke the reader stay seeds.
if [ -d tests/fuzz/corpus/mapping ]; then cp tests/fuzz/corpus/mapping/* "$corpus"/ 2>/dev/null || true; fi
"$dir/tests/fuzz/mapping_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -artifact_prefix="$dir/" "$corpus"
echo "fuzzing passed"
