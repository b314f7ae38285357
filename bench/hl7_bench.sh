#!/bin/sh
# HL7 conversion benchmark: builds `morv` and hl7_bench (RelWithDebInfo, as
# shipped), converts COUNT ADT messages with the real `morv` program against
# the file-system floor, then splits one SPLIT_MB input into records.
# Usage: bench/hl7_bench.sh [COUNT] [SPLIT_MB]      (defaults 10000 and 200)
set -e
cd "$(dirname "$0")/.."
build=${MORV_BENCH_BUILD:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORV_TESTS=OFF >/dev/null
cmake --build "$build" --target morv hl7_bench >/dev/null
"$build/bench/hl7_bench" "$build/morv" "${1:-10000}" "${TMPDIR:-/tmp}/morv_hl7_bench" "${2:-200}"
