#pragma once
// The messages between the app and its playback host process: one message per packet of a
// SOCK_SEQPACKET socket pair, words separated by one space.
//
//   app -> host:   make <id> <url>        a silent player for the address (the url runs to the end)
//                  play <id> | pause <id> | drop <id>
//                  seek <id> <to> <before> <after>
//                  volume <id> <millionths>   0 to 1000000 on the player's (cubic) volume scale
//   host -> app:   state <id> <rate> <time> [<start> <duration>]...
//
// A time is "<value>/<timescale>", or one of "invalid", "+inf", "-inf", "indefinite".
// The host is our own child, but a message that does not parse is dropped whole, never half used.

#include "playback/MediaTime.h"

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
    };
    Kind kind = Kind::Play;
    std::uint64_t id = 0;
    std::string url;                               // Make
    MediaTime to, toleranceBefore, toleranceAfter; // Seek
    std::uint32_t volumeMillionths = 0;            // Volume
};

constexpr std::uint32_t kFullVolume = 1000000;

struct State
{
    std::uint64_t id = 0;
    float rate = 0;
    MediaTime time;
    std::vector<MediaTimeRange> ranges;
};

std::string encode(const Command& c);
std::optional<Command> decodeCommand(std::string_view message);

std::string encode(const State& s);
std::optional<State> decodeState(std::string_view message);

} // namespace wavlet::wire
