#!/usr/bin/env bash
# Sets up the machine, then builds and runs the whole suite: the normal build, the
# sanitizer build, and each fuzz target for a while under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)
FUZZ_SECONDS=${FUZZ_SECONDS:-60}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --repeat until-pass:2

CC=clang CXX=clang++ cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_WERROR=ON -DORV_SANITIZE=ON -DORV_FUZZ=ON -DORV_BENCH=OFF
cmake --build build-san -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-san --output-on-failure -j "$jobs" --repeat until-pass:2

if [ -d build-san/fuzz ] && [ "$FUZZ_SECONDS" -gt 0 ]; then
    ./scripts/fuzz.sh build-san "$FUZZ_SECONDS"
fi
echo "all tests passed"
