#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Wavlet and the micro-benchmarks (Release, in build-bench/) and prints every figure:
# the micro-benchmarks, then tune-in latency, steady cost and idle wake-ups of Wavlet beside
# gst-play-1.0, mpv, ffplay (started per tune-in) and Goodvibes, a playbin3 and mpv --idle (already
# running) on the local test origin; then what each player costs through PipeWire with its own
# output, and how fast Wavlet's pause, volume and switch are heard there. See bench/README.md.
#
# Usage: bench/run.sh [--quick] [options of bench/playback_bench.py]
#   --quick   3 tune-in runs, 10 s of steady playback and of idle: a smoke run, not figures.
# Environment: BENCH_BUILD_DIR (default build-bench), BENCH_JSON (also write the playback
# figures there as JSON).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh build bench

build=${BENCH_BUILD_DIR:-build-bench}
# The test suite is not needed here (nor its packages): only the fakes' headers are used.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWAVLET_BUILD_BENCH=ON -DWAVLET_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target wavlet bench_lookup bench_menu

quick=""
if [ "${1:-}" = "--quick" ]; then
    shift
    quick="--runs 3 --steady 10 --idle 10 --settle 2"
fi
reps=10
[ -n "$quick" ] && reps=3

echo "== Machine"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "cpu: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) cores"
echo "memory: $(free -m | awk '/^Mem:/ {print $2}') MB; kernel $(uname -r)"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "== Micro-benchmarks (median of $reps repetitions)"
aggregates="--benchmark_repetitions=$reps --benchmark_report_aggregates_only=true"
# shellcheck disable=SC2086
"$build/bench/bench_lookup" $aggregates 2>&1 | grep -E '^Benchmark|median'
# Inside a private desktop: the tray exports each new menu over D-Bus, as on a real desktop.
# shellcheck disable=SC2086
/usr/bin/python3 bench/in_desktop.py "$build/bench/bench_menu" $aggregates 2>&1 | grep -E '^Benchmark|median'

echo
echo "== Playback (load: $(cut -d' ' -f1-3 /proc/loadavg))"
json=""
[ -n "${BENCH_JSON:-}" ] && json="--json $BENCH_JSON"
# shellcheck disable=SC2086
/usr/bin/python3 bench/playback_bench.py --wavlet "$build/src/platform/linux/wavlet" $quick $json "$@"

echo
echo "== Through a sound server (load: $(cut -d' ' -f1-3 /proc/loadavg))"
server=""
[ -n "$quick" ] && server="--rounds 1 --steady 10 --settle 3 --answer-rounds 2"
# shellcheck disable=SC2086
exec /usr/bin/python3 bench/sound_server_bench.py --wavlet "$build/src/platform/linux/wavlet" $server
