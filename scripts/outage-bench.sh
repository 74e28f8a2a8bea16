#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# By hand: network faults on the live HLS origin while the real app plays, each case five times
# (origin gone 5 s, 30 s and 120 s; segments 404; everything 503; a frozen playlist; connections
# reset mid-segment; segment host names that do not resolve). Prints per case the recovery time
# (from the origin healthy again to 5 s of steady sound; min/median/max), the back-off delays, the
# requests per second the origin saw while failing, and crashes. About 30 minutes.
#
#   scripts/outage-bench.sh [--runs N] [--cases stop-5,dns-failure,...]
set -eu
cd "$(dirname "$0")/.."
build=${WAVLET_BUILD:-build}
if [ ! -x "$build/src/platform/linux/wavlet" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target wavlet
fi
WAVLET_BINARY="$(pwd)/$build/src/platform/linux/wavlet" exec /usr/bin/python3 tests/reliability/outage.py "$@"
