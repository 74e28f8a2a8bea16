#!/bin/sh
# Installs what is missing, builds everything and runs every test: the whole suite, then the
# core's unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, then a fuzz smoke run.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh build test
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVLET_WERROR=ON
cmake --build build
cmake --build build --target format-check
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWAVLET_DESKTOP=OFF \
    -DWAVLET_SANITIZE=address,undefined -DWAVLET_WERROR=ON
cmake --build build-sanitize
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -L unit

# A minute of libFuzzer on each fuzz target (scripts/fuzz.sh without options runs 10^7 each).
scripts/fuzz.sh --seconds 60

echo "All tests passed."
