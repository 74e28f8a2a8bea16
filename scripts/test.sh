#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds everything and runs every test: the whole suite, then the
# core's unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, then a fuzz smoke run
# and the app under both sanitizers with rapid commands.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh build test desktops
jobs=$(nproc)

# The micro-benchmarks are built too (not run), so they keep pace with the code they measure.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVLET_WERROR=ON -DWAVLET_BUILD_BENCH=ON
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

# The app itself under AddressSanitizer and UndefinedBehaviorSanitizer, driven by 300 rapid
# hotkey and MPRIS commands (scripts/stress-bench.sh runs 1,000).
cmake -S . -B build-sanitize-app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVLET_BUILD_TESTS=OFF \
    -DWAVLET_SANITIZE=address,undefined
cmake --build build-sanitize-app --target wavlet
WAVLET_BINARY=build-sanitize-app/src/platform/linux/wavlet WAVLET_STRESS_SANITIZED=1 \
    /usr/bin/python3 tests/reliability/test_stress.py Stress.test_1_rapid_commands

echo "All tests passed."
