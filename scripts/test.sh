#!/bin/sh
# Builds everything twice (plain, and with address and undefined-behaviour
# sanitizers), warnings as errors, and runs every test in both builds.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
build() {
  dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DMORV_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}
build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
build build/asan -DCMAKE_BUILD_TYPE=Debug -DMORV_SANITIZE=ON
if [ -x scripts/fuzz.sh ]; then sh scripts/fuzz.sh; fi
echo "all tests passed"
