#!/bin/sh
# Builds the engine and runs it on the shipped example interface.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release
./build/release/morv
