// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The messages between the app and its playback host process: one message per packet of a
// SOCK_SEQPACKET socket pair, words separated by one space.
//
//   app -> host:   make <seq> <id> <url>   a silent player for the address (the url runs to the end)
//                  play <seq> <id> | pause <seq> <id> | drop <seq> <id>
//                  seek <seq> <id> <to> <before> <after>
//                  live <seq> <id>   an exact seek to the live edge the host's player knows then
//                  volume <seq> <id> <millionths>   0 to 1000000 on the player's (cubic) volume scale
//   host -> app:   state <id> <seq> <rate> <time> [delay=<ms>] [<start> <duration>]... [retrying | failed]
//
// Every command carries a sequence number, counting up for as long as the app runs; a report
// carries the number of the last command the host had carried out when it took the report. So
// the app can tell a report taken before a seek from one taken after it.
//
// delay= is how long after its broadcast the window's end is heard, in milliseconds, when known.
// A state report ends with the stream's trouble (Player.h) unless there is none; no time reads as
// either word, so the word count tells whether one is there.
//
// A time is "<value>/<timescale>", or one of "invalid", "+inf", "-inf", "indefinite".
// The host is our own child, but a message that does not parse is dropped whole, never half used,
// and so is one longer than kMaxMessage (the receiver's buffer would have cut it).

#include "platform/MediaTime.h"
#include "platform/Player.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wavlet::wire
{

// Room for a state message with a few hundred ranges; longer messages are never sent.
constexpr std::size_t kMaxMessage = 16384;

std::string encodeTime(const MediaTime& t);
std::optional<MediaTime> decodeTime(std::string_view text);
// Same kind and, for numeric times, the same value and timescale: what survives the wire.
bool sameTime(const MediaTime& a, const MediaTime& b);

struct Command
{
    enum class Kind
    {
        Make,
        Play,
        Pause,
        Drop,
        Seek,
        Volume,
        SeekToLiveEdge,
    };
    Kind kind = Kind::Play;
    std::uint64_t id = 0;
    std::string url;                               // Make
    MediaTime to, toleranceBefore, toleranceAfter; // Seek
    std::uint64_t seq = 0;
    std::uint32_t volumeMillionths = 0; // Volume
};

constexpr std::uint32_t kFullVolume = 1000000;

struct State
{
    std::uint64_t id = 0;
    float rate = 0; // 0 or 1 on the wire
    MediaTime time;
    std::vector<MediaTimeRange> ranges;
    std::uint64_t seq = 0; // the last command carried out before the report was taken
    StreamTrouble trouble = StreamTrouble::None;
    std::optional<std::int64_t> delayMs = std::nullopt; // PlayerItem::liveEdgeDelay
};

bool operator==(const Command& a, const Command& b);
bool operator==(const State& a, const State& b);

std::string encode(const Command& c);
std::optional<Command> decodeCommand(std::string_view message);

// Leaves out trailing ranges rather than grow past kMaxMessage.
std::string encode(const State& s);
std::optional<State> decodeState(std::string_view message);

} // namespace wavlet::wire
