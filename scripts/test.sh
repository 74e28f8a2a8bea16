#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds everything and runs every test, on two releases:
#  - debian12, on this machine: the whole suite, then the core's unit tests again under
#    AddressSanitizer and UndefinedBehaviorSanitizer, a fuzz smoke run, the app under both
#    sanitizers with rapid commands, and the Debian 12 package (out/wavlet_*_debian12_*.deb);
#  - debian13, in a Debian 13 root made with debootstrap (scripts/debian13-root.sh, kept between
#    runs) and entered in a network namespace with loopback only: what depends on the release
#    (scripts/test-debian13.sh), the Debian 13 package, and the Debian 12 package installed there.
# Usage: scripts/test.sh [--lane debian12|debian13|all]   (default all)
# The time each part took is written to out/test-times.txt and shown at the end.
set -eu
cd "$(dirname "$0")/.."
lane=all
while [ $# -gt 0 ]; do
    case $1 in
        --lane) [ $# -ge 2 ] || set -- --help; lane=$2; shift 2 ;;
        --lane=*) lane=${1#*=}; shift ;;
        *) sed -n '3,11p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    esac
done
case $lane in
    debian12 | debian13 | all) ;;
    *) echo "test.sh: --lane is debian12, debian13 or all" >&2; exit 2 ;;
esac
jobs=$(nproc)
mkdir -p out
times=out/test-times.txt
: >"$times"
. scripts/test-parts.sh

# The Debian 13 root is mostly downloads and unpacking: it is made while the Debian 12 lane
# builds, and waited for after it.
root_pid=""
if [ "$lane" != debian12 ]; then
    scripts/install-deps.sh debian13-root
    started=$(date +%s)
    scripts/debian13-root.sh --lists "build test desktops" ensure >out/debian13-root.log 2>&1 &
    root_pid=$!
fi

if [ "$lane" != debian13 ]; then
    part "debian12: packages" scripts/install-deps.sh build test desktops
    # The micro-benchmarks are built too (not run), so they keep pace with the code they measure.
    part "debian12: build" sh -c 'cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVLET_WERROR=ON \
        -DWAVLET_BUILD_TESTS=ON -DWAVLET_BUILD_BENCH=ON && cmake --build build'
    part "debian12: format" cmake --build build --target format-check
    part "debian12: every test" ctest --test-dir build --output-on-failure -j "$jobs"
    # The package a listener on Debian 12 installs; the Debian 13 lane installs it too.
    part "debian12: package" package_deb build out

    part "debian12: sanitizers, unit" sh -c 'cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DWAVLET_DESKTOP=OFF -DWAVLET_SANITIZE=address,undefined -DWAVLET_WERROR=ON &&
        cmake --build build-sanitize &&
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
            ctest --test-dir build-sanitize --output-on-failure -j "$0" -L unit' "$jobs"

    # A minute of libFuzzer on each fuzz target (scripts/fuzz.sh without options runs 10^7 each).
    part "debian12: fuzz" scripts/fuzz.sh --seconds 60

    # The app itself under AddressSanitizer and UndefinedBehaviorSanitizer, driven by 300 rapid
    # hotkey and MPRIS commands (scripts/stress-bench.sh runs 1,000).
    part "debian12: sanitizers, app" sh -c 'cmake -S . -B build-sanitize-app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DWAVLET_BUILD_TESTS=OFF -DWAVLET_SANITIZE=address,undefined &&
        cmake --build build-sanitize-app --target wavlet &&
        WAVLET_BINARY=build-sanitize-app/src/platform/linux/wavlet WAVLET_STRESS_SANITIZED=1 \
            /usr/bin/python3 tests/reliability/test_stress.py Stress.test_1_rapid_commands'
fi

if [ -n "$root_pid" ]; then
    if ! wait "$root_pid"; then
        cat out/debian13-root.log >&2
        record "debian13: root" "$(($(date +%s) - started))" FAILED
        summary
        exit 1
    fi
    # What making the root cost, as the root script measured it (nothing when it was reused).
    sed -n 's/^debian13-root: \(.*\) in \([0-9]*\) s$/\1 \2/p' out/debian13-root.log |
        while read -r what; do
            record "debian13: ${what% *}" "${what##* }" ok
        done
    # Without the Debian 12 lane here, its package is the one in out/ from an earlier run.
    part "debian13: lane" scripts/debian13-root.sh --lists "build test desktops" run \
        -e CI="${CI:-}" -- /bin/sh /src/scripts/test-debian13.sh
fi

summary
echo "All tests passed."
