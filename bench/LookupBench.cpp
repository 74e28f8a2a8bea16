// SPDX-License-Identifier: GPL-3.0-or-later
// Micro-benchmarks of the stream lookup's text search on a master playlist of 10,000 lines:
// the matching line last, and no matching line at all (the whole text is checked and split).

#include "playback/StreamLookup.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

constexpr char kStreamHost[] = "drliveradio2.akamaized.net";

std::string playlist(bool withMatch)
{
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-INDEPENDENT-SEGMENTS\n";
    int lines = 3;
    while (lines < 9998) {
        text += "#EXT-X-STREAM-INF:BANDWIDTH=72000,AVERAGE-BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\n";
        text.append("audio_64k/variant_").append(std::to_string(lines)).append(".norewind.m3u8\n");
        lines += 2;
    }
    text += "#EXT-X-STREAM-INF:BANDWIDTH=72000,AVERAGE-BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\n";
    text += withMatch ? "https://drliveradio2.akamaized.net/hls/live/2118698/p1/audio_64k.norewind.m3u8\n"
                      : "https://elsewhere.example/hls/live/2118698/p1/audio_64k.norewind.m3u8\n";
    return text;
}

void BM_LookupTextSearch(benchmark::State& state)
{
    const std::string body = playlist(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(wavlet::rewindableAddress(body, kStreamHost));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
    state.SetLabel(state.range(0) ? "10000 lines, match on the last" : "10000 lines, no match");
}
BENCHMARK(BM_LookupTextSearch)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
