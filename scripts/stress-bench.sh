#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# By hand: 1,000 channel switches, toggles and skips at random 0-50 ms intervals through the
# hotkeys and MPRIS, first against the app built with AddressSanitizer and UndefinedBehaviorSanitizer
# (reports, crash, final channel, pipelines sounding), then against the release build for memory
# (growth over the run after a warm-up run of as many steps). Prints the figures.
#
#   scripts/stress-bench.sh [--steps N] [--seed N]
set -eu
cd "$(dirname "$0")/.."
san=${WAVLET_SANITIZE_BUILD:-build-sanitize-app}
rel=${WAVLET_BUILD:-build}
cmake -S . -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVLET_BUILD_TESTS=OFF \
    -DWAVLET_SANITIZE=address,undefined >/dev/null
cmake --build "$san" --target wavlet
if [ ! -x "$rel/src/platform/linux/wavlet" ]; then
    cmake -S . -B "$rel" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$rel" --target wavlet
status=0
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
WAVLET_BINARY="$(pwd)/$san/src/platform/linux/wavlet" /usr/bin/python3 tests/reliability/stress.py --no-rss "$@" || status=1
echo "== release build, memory"
WAVLET_BINARY="$(pwd)/$rel/src/platform/linux/wavlet" /usr/bin/python3 tests/reliability/stress.py "$@" || status=1
exit $status
