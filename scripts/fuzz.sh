#!/bin/sh
# Builds the libFuzzer targets with clang in build/fuzz and runs each for a
# bounded time from a seed corpus: the mapping reader (the text-form fixtures
# in tests/fuzz/seeds made into mappings) and the readers of outside data
# (hl7_input, text_input, dbf, loaders: the files in tests/fuzz/seeds/<target>
# and the seeds the engine writes itself).  Findings that once broke a target
# (tests/fuzz/corpus/<target>) are seeds as well.
#
# FUZZ_SECONDS (default 60) is the mapping reader's time; every other target
# gets FUZZ_TARGET_SECONDS (default 45), so the whole run stays near four
# minutes.  Prints per target its executions and whether it found anything;
# exits non-zero when a target crashes or a build step fails (the crashing
# input is kept as build/fuzz/<target>-crash-...).
set -e
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
target_seconds=${FUZZ_TARGET_SECONDS:-45}
dir=build/fuzz
targets="hl7_input text_input dbf loaders"
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORV_FUZZ=ON -DMORV_TESTS=OFF -DMORV_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" -j 2 --target mapping_fuzz mapping_fuzz_seed fuzz_seeds \
  $(for t in $targets; do printf '%s_fuzz ' "$t"; done)

corpus=$dir/corpus/mapping
mkdir -p "$corpus"
"$dir/tests/fuzz/mapping_fuzz_seed" "$corpus" tests/fuzz/seeds/*.txt
for t in $targets; do
  mkdir -p "$dir/corpus/$t"
  cp tests/fuzz/seeds/"$t"/* "$dir/corpus/$t"/
done
"$dir/tests/fuzz/fuzz_seeds" "$dir/corpus/dbf" "$dir/corpus/loaders"
for t in mapping $targets; do
  if [ -d "tests/fuzz/corpus/$t" ]; then cp "tests/fuzz/corpus/$t"/* "$dir/corpus/$t"/ 2>/dev/null || true; fi
done

failed=""
summary=""
for t in mapping $targets; do
  if [ "$t" = mapping ]; then s=$seconds; len=65536; else s=$target_seconds; len=16384; fi
  log=$dir/$t.log
  rm -f "$dir/$t"-crash-* "$dir/$t"-timeout-* "$dir/$t"-oom-* "$dir/$t"-leak-*
  if "$dir/tests/fuzz/${t}_fuzz" -max_total_time="$s" -max_len="$len" -timeout=10 \
       -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/$t-" "$dir/corpus/$t" > "$log" 2>&1; then
    found="nothing found"
  else
    found="FOUND: $(ls "$dir/$t"-crash-* "$dir/$t"-timeout-* "$dir/$t"-oom-* "$dir/$t"-leak-* 2>/dev/null | tr '\n' ' ')"
    failed="$failed $t"
  fi
  cat "$log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log")
  line="fuzz $t: ${runs:-no} executions in at most $s s, $found"
  echo "$line"
  summary="$summary$line
"
done
printf '%s' "$summary"
if [ -n "$failed" ]; then
  echo "fuzzing FAILED:$failed"
  exit 1
fi
echo "fuzzing passed"
