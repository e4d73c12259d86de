#!/usr/bin/env bash
# Sets up the machine, then builds and runs the whole suite: the normal build with its tests
# and an installation test, Release builds with g++ (tests run) and clang (built), the
# AddressSanitizer/UndefinedBehaviorSanitizer build with its tests and each fuzz target for a
# while, the ThreadSanitizer build with the tests that run threads, and the format check.
# Warnings are errors in every build here.
#
# No test is rerun blindly: a failure fails the run, except that a failed test labelled
# `timing` (it starts loopback servers and waits for them with timeouts) is rerun once on
# its own, and the rerun is reported.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
started=$SECONDS

step() {
    echo
    echo "=== $* ($((SECONDS - started)) s)"
}

# run_tests BUILD_DIR [CTEST OPTIONS]: every test of the build once.
run_tests() {
    local dir=$1
    shift
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" -LE timing
    if [ "$(ctest --test-dir "$dir" -N "$@" -L timing | sed -n 's/^Total Tests: //p')" -eq 0 ]; then
        return
    fi
    if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" -L timing; then
        echo "=== RERUN in $dir: these timing-labelled tests failed and are run once more:"
        sed 's/^/===   /' "$dir/Testing/Temporary/LastTestsFailed.log"
        ctest --test-dir "$dir" --output-on-failure --rerun-failed "$@"
        echo "=== RERUN in $dir: passed on the second run (reported above; a flaky test)"
    fi
}

step "g++ RelWithDebInfo: build, tests, installation"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_WERROR=ON
cmake --build build -j "$jobs"
run_tests build
./scripts/install-test.sh build

step "g++ Release: build, tests with the signature cache off"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_WERROR=ON
cmake --build build-release -j "$jobs"
# The other builds' tests run with the factory's signature cache on (the default): the
# whole suite's verdicts must be the same without it.
ORV_SIGNATURE_CACHE=off run_tests build-release

step "clang Release: build"
CC=clang CXX=clang++ cmake -S . -B build-release-clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_WERROR=ON
cmake --build build-release-clang -j "$jobs"

step "clang ASan/UBSan: build, tests, fuzzers"
CC=clang CXX=clang++ cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_WERROR=ON -DORV_SANITIZE=ON -DORV_FUZZ=ON -DORV_BENCH=OFF
cmake --build build-san -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests build-san
if [ -d build-san/fuzz ] && [ "$FUZZ_SECONDS" -gt 0 ]; then
    ./scripts/fuzz.sh build-san "$FUZZ_SECONDS"
fi

step "clang TSan: the tests that run threads"
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_WERROR=ON -DORV_TSAN=ON -DORV_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target orv-thread-tests
if [ "$(ctest --test-dir build-tsan -N -L threads | sed -n 's/^Total Tests: //p')" -eq 0 ]; then
    echo "test.sh: no test is labelled threads" >&2
    exit 1
fi
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build-tsan -L threads

step "format check"
./scripts/format-check.sh

step "all tests passed in $((SECONDS - started)) s"
