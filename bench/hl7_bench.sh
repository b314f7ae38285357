#!/bin/sh
# HL7 conversion benchmark: builds hl7_bench (release) and converts 10,000
# ADT messages against the file-system floor.  Usage: bench/hl7_bench.sh [COUNT]
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORV_TESTS=OFF >/dev/null
cmake --build build/bench --target hl7_bench
./build/bench/bench/hl7_bench "${1:-10000}" "${TMPDIR:-/tmp}/morv_hl7_bench"
