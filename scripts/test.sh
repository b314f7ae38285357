#!/bin/sh
# Builds everything twice (plain, and with address and undefined-behaviour
# sanitizers), warnings as errors, runs every test in both builds, then fuzzes
# the mapping reader and the readers of outside data (the output goes to
# build/fuzz/fuzz.log; one line per target here sums it up).
#
#   scripts/test.sh           the whole run, as CI makes it
#   scripts/test.sh --quick   the plain build's tests only, for day-to-day work
#
# The plain build uses the same folder and flags as scripts/run-example.sh,
# so running one after the other builds nothing twice.
set -e
cd "$(dirname "$0")/.."
quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
sh scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
build() {
  dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DMORV_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900)
}
build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "$quick" = 1 ]; then
  echo "quick run: plain build passed (the full run adds the sanitizer build and the fuzzer)"
  exit 0
fi
build build/asan -DCMAKE_BUILD_TYPE=Debug -DMORV_SANITIZE=ON
if [ -x scripts/fuzz.sh ]; then
  mkdir -p build/fuzz
  if sh scripts/fuzz.sh > build/fuzz/fuzz.log 2>&1; then
    grep '^fuzz ' build/fuzz/fuzz.log | sort -u
    echo "fuzzing passed: $(grep -c '^#' build/fuzz/fuzz.log) progress lines in build/fuzz/fuzz.log"
  else
    tail -n 40 build/fuzz/fuzz.log
    echo "fuzzing FAILED: see build/fuzz/fuzz.log"
    exit 1
  fi
fi
echo "all tests passed"
