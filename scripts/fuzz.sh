#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer
# on) and runs each one, printing its executions and the crashes it found.
#
#   scripts/fuzz.sh                  10^7 executions per target (by hand; takes a while)
#   scripts/fuzz.sh --runs N         N executions per target
#   scripts/fuzz.sh --seconds S      S seconds per target (CI: --seconds 60)
#   --jobs J                         J fuzzing processes per target (libFuzzer's fork mode, which
#                                    also restarts them: a long-lived one slows down as it runs)
#   --target T                       only fuzz_stream_lookup, fuzz_settings_file, fuzz_on_air_text or fuzz_host_wire
#
# Inputs found along the way go to build-fuzz/corpus/<target>/, reproducers of crashes to
# build-fuzz/crashes/<target>/; the seed corpus in tests/reliability/fuzz/corpus/ is only read.
# Exits non-zero when a target crashed or a property check failed.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${WAVLET_FUZZ_BUILD:-build-fuzz}
runs=10000000
seconds=""
jobs=1
only=""
usage() { echo "usage: $0 [--runs N | --seconds S] [--jobs J] [--target fuzz_stream_lookup|fuzz_settings_file|fuzz_on_air_text|fuzz_host_wire]" >&2; exit 2; }
number() { case "$1" in '' | *[!0-9]*) usage ;; esac; }
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case "$1" in
    --runs) number "$2"; runs=$2; seconds="" ;;
    --seconds) number "$2"; seconds=$2 ;;
    --jobs) number "$2"; jobs=$2 ;;
    --target) only=$2 ;;
    *) usage ;;
    esac
    shift 2
done
[ "$jobs" -ge 1 ] || usage
case "$only" in '' | fuzz_stream_lookup | fuzz_settings_file | fuzz_on_air_text | fuzz_host_wire) ;; *) usage ;; esac
if [ -n "$seconds" ]; then
    limit="-max_total_time=$seconds"
    shown="$seconds s"
else
    limit="-runs=$runs"
    shown="$runs executions"
fi
fork=""
if [ "$jobs" -gt 1 ]; then
    fork="-fork=$jobs"
    shown="$shown, $jobs processes"
fi

if ! command -v clang++ >/dev/null; then
    echo "fuzz.sh: clang++ not found: scripts/install-deps.sh build test" >&2
    exit 1
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DWAVLET_FUZZ=ON -DWAVLET_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" --target fuzz_stream_lookup fuzz_settings_file fuzz_on_air_text fuzz_host_wire

seeds=tests/reliability/fuzz
status=0
summary=""
# target:corpus:longest input (a master playlist is a few kB, a settings file less, DR's texts less
# still; a message to or from the playback host a little over the longest the receiver reads)
for entry in fuzz_stream_lookup:lookup:16384 fuzz_settings_file:settings:4096 fuzz_on_air_text:onair:1024 \
    fuzz_host_wire:wire:16400; do
    target=${entry%%:*}
    rest=${entry#*:}
    kind=${rest%%:*}
    maxlen=${rest#*:}
    [ -z "$only" ] || [ "$only" = "$target" ] || continue
    corpus="$build/corpus/$target"
    crashes="$build/crashes/$target"
    log="$build/$target.log"
    mkdir -p "$corpus" "$crashes"
    echo "== $target ($shown)"
    set +e
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/tests/reliability/$target" $limit $fork -dict="$seeds/$kind.dict" -max_len="$maxlen" \
        -rss_limit_mb=4096 -timeout=10 -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" \
        "$seeds/corpus/$kind" >"$log" 2>&1
    code=$?
    set -e
    # One process ends with its statistics; in fork mode the last progress line has the total.
    total=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    [ -n "$total" ] || total=$(sed -n -e 's/^#\([0-9]*\): cov:.*/\1/p' -e 's/^INFO: fuzzed for \([0-9]*\) iterations.*/\1/p' \
        "$log" | tail -n 1)
    secs=$(sed -n -e 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' -e 's/^INFO: exiting: .* time: \([0-9]*\)s.*/\1/p' \
        "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    found=$(find "$crashes" -type f | wc -l)
    echo "   executions: ${total:-?}  seconds: ${secs:-?}  coverage: ${cov:-?}  crashes: $found  exit: $code"
    summary="$summary$target executions=${total:-?} crashes=$found exit=$code\n"
    if [ "$code" -ne 0 ] || [ "$found" -ne 0 ]; then
        status=1
        tail -n 40 "$log"
        for f in "$crashes"/*; do [ -f "$f" ] && echo "   reproducer: $root/$f"; done
    fi
done
printf "$summary"
exit $status
