// SPDX-License-Identifier: GPL-3.0-or-later
// The messages between the app and its playback host, as a file format: rows of messages with
// what they must read as, and rows that must be refused whole. A half-read command could play
// the wrong player or seek to a time nobody asked for.

#include "playhost/HostWire.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{

using namespace wavlet;
using wire::Command;
using wire::State;
using Kind = Command::Kind;

// Takes the sequence number before the player, in the order of the message text, while Command
// itself holds seq after the times. "play 4 1" is therefore command(Kind::Play, 4, 1), with
// sequence number 4 and player 1. Swapping the two here would make every row with different
// numbers fail.
Command command(Kind kind, std::uint64_t seq, std::uint64_t id, std::string url = {}, MediaTime to = {},
                MediaTime before = {}, MediaTime after = {})
{
    Command c{kind, id, std::move(url), to, before, after, seq};
    return c;
}

// Sets the volume after building, since command() has no parameter for it. The unit is a millionth
// of full volume: 300000 means 0.3, and whole numbers keep the text free of fractions.
Command volume(std::uint64_t seq, std::uint64_t id, std::uint32_t millionths)
{
    Command c = command(Kind::Volume, seq, id);
    c.volumeMillionths = millionths;
    return c;
}

struct CommandRow
{
    const char* name;
    const char* message;
    std::optional<Command> expected; // none: refused
};

// Accepted rows must also be in the exact spelling that encode produces, because the test writes
// them back. Times are value/timescale and are not reduced, so -15/600 stays as it is. The address
// of a make is the rest of the message, which is why it may hold spaces while an extra word after
// the other verbs is refused. The largest player number is 18446744073709551615, the top of 64
// bits; one more is refused and does not wrap to 0.
const CommandRow kCommandRows[] = {
    {"play", "play 4 1", command(Kind::Play, 4, 1)},
    {"pause", "pause 5 1", command(Kind::Pause, 5, 1)},
    {"drop", "drop 6 18446744073709551615", command(Kind::Drop, 6, 18446744073709551615u)},
    {"make keeps the address whole, spaces included", "make 1 3 https://h.example/a b.m3u8",
     command(Kind::Make, 1, 3, "https://h.example/a b.m3u8")},
    {"seek with exact tolerances", "seek 9 7 -15/600 0/1 +inf",
     command(Kind::Seek, 9, 7, {}, MediaTime::make(-15, 600), MediaTime::zero(), MediaTime::positiveInfinity())},
    {"seek with every special time", "seek 2 1 indefinite -inf invalid",
     command(Kind::Seek, 2, 1, {}, MediaTime::indefinite(), MediaTime::negativeInfinity(), MediaTime::invalid())},
    {"seek to the live edge", "live 8 3", command(Kind::SeekToLiveEdge, 8, 3)},
    {"seek to the live edge with a time", "live 8 3 1/1", std::nullopt},
    {"volume", "volume 3 2 300000", volume(3, 2, 300000)},
    {"volume full", "volume 3 2 1000000", volume(3, 2, 1000000)},
    {"volume over full", "volume 3 2 1000001", std::nullopt},
    {"volume as a fraction", "volume 3 2 0.5", std::nullopt},
    {"volume missing", "volume 3 2", std::nullopt},
    {"volume twice", "volume 3 2 5 5", std::nullopt},
    {"empty", "", std::nullopt},
    {"verb alone", "play", std::nullopt},
    {"no player", "play 1", std::nullopt},
    {"sequence number not a number", "play x 1", std::nullopt},
    {"player not a number", "play 1 x", std::nullopt},
    {"negative player", "pause 1 -1", std::nullopt},
    {"player past 64 bits", "drop 1 18446744073709551616", std::nullopt},
    {"a word too many", "play 1 2 3", std::nullopt},
    {"two spaces", "play 1  2", std::nullopt},
    {"trailing space", "play 1 2 ", std::nullopt},
    {"unknown verb", "jump 1 2", std::nullopt},
    {"upper case verb", "PLAY 1 2", std::nullopt},
    {"make without address", "make 1 2", std::nullopt},
    {"make with empty address", "make 1 2 ", std::nullopt},
    {"make with player not a number", "make 1 x http:", std::nullopt},
    {"seek missing a tolerance", "seek 1 1 1/1 0/1", std::nullopt},
    {"seek to timescale 0", "seek 1 1 1/0 0/1 0/1", std::nullopt},
    {"seek to negative timescale", "seek 1 1 1/-5 0/1 0/1", std::nullopt},
    {"seek tolerance not a time", "seek 1 1 1/1 0/1 nope", std::nullopt},
    {"seek time with a plus sign", "seek 1 1 +1/1 0/1 0/1", std::nullopt},
    {"old message without sequence number", "seek 1 1/1 0/1 0/1", std::nullopt},
};

TEST(HostWire, CommandsReadAsWrittenAndBrokenOnesAreRefusedWhole)
{
    for (const CommandRow& row : kCommandRows) {
        SCOPED_TRACE(row.name);
        const auto decoded = wire::decodeCommand(row.message);
        // Stops the test when one side holds a command and the other does not, so the dereferences
        // below cannot meet an empty optional.
        ASSERT_EQ(decoded.has_value(), row.expected.has_value()) << row.message;
        if (!decoded)
            continue;
        EXPECT_TRUE(*decoded == *row.expected);
        // Catches a decoder that is too lenient: a second spelling of the same command would
        // decode to an equal value but be written back differently.
        EXPECT_EQ(wire::encode(*decoded), row.message) << "written back the same";
    }
}

// Works on its own copy and returns it, so a row can give the first five fields as an aggregate
// and add the trouble by name.
State troubled(State s, StreamTrouble trouble)
{
    s.trouble = trouble;
    return s;
}

// A row pairs a message with the state it reads as; an empty expected means the message must be
// refused.
struct StateRow
{
    const char* name;
    const char* message;
    std::optional<State> expected;
};

// The words come in a fixed order: the first number, the sequence number, the rate as 0 or 1, the
// time, an optional delay, pairs of times for the ranges, and an optional trouble at the end. In
// State the sequence number follows the ranges, so "state 9 12 1" gives State{9, 1.0f, ..., 12}.
// In "10/1 2/1" the second time is smaller than the first and still accepted. A delay of 0 is
// written out as delay=0, while a state without a delay has no such word.
const StateRow kStateRows[] = {
    {"playing with a window", "state 9 12 1 1234567890123/1000000000 1/1000000000 300/1",
     State{9,
           1.0f,
           MediaTime::make(1234567890123, 1000000000),
           {{MediaTime::make(1, 1000000000), MediaTime::make(300, 1)}},
           12}},
    {"paused without a window", "state 1 0 0 invalid", State{1, 0.0f, MediaTime::invalid(), {}, 0}},
    {"two ranges", "state 2 3 0 5/1 0/1 1/1 10/1 2/1",
     State{2,
           0.0f,
           MediaTime::make(5, 1),
           {{MediaTime::zero(), MediaTime::make(1, 1)}, {MediaTime::make(10, 1), MediaTime::make(2, 1)}},
           3}},
    {"retrying, with a window", "state 2 3 1 5/1 0/1 10/1 retrying",
     troubled(State{2, 1.0f, MediaTime::make(5, 1), {{MediaTime::zero(), MediaTime::make(10, 1)}}, 3},
              StreamTrouble::Retrying)},
    {"given up, without a window", "state 1 4 1 invalid failed",
     troubled(State{1, 1.0f, MediaTime::invalid(), {}, 4}, StreamTrouble::Failed)},
    {"the live edge's delay behind the broadcast, with a window and trouble",
     "state 2 3 1 5/1 delay=2750 0/1 10/1 retrying",
     State{2,
           1.0f,
           MediaTime::make(5, 1),
           {{MediaTime::zero(), MediaTime::make(10, 1)}},
           3,
           StreamTrouble::Retrying,
           2750}},
    {"a delay without a window", "state 1 4 0 invalid delay=0", State{1, 0.0f, MediaTime::invalid(), {}, 4, {}, 0}},
    {"a delay after the window", "state 2 3 1 5/1 0/1 10/1 delay=1", std::nullopt},
    {"a negative delay", "state 2 3 1 5/1 delay=-1", std::nullopt},
    {"a delay that is no number", "state 2 3 1 5/1 delay=", std::nullopt},
    {"no trouble is left unsaid", "state 1 1 1 1/1 none", std::nullopt},
    {"unknown trouble", "state 1 1 1 1/1 broken", std::nullopt},
    {"upper case trouble", "state 1 1 1 1/1 RETRYING", std::nullopt},
    {"trouble before the window", "state 1 1 1 1/1 failed 0/1 1/1", std::nullopt},
    {"trouble twice", "state 1 1 1 1/1 0/1 1/1 failed failed", std::nullopt},
    {"trouble in place of the time", "state 1 1 1 retrying", std::nullopt},
    {"no time", "state 1 1 1", std::nullopt},
    {"no sequence number", "state 1 1 1/1", std::nullopt},
    {"rate other than 0 or 1", "state 1 1 2 1/1", std::nullopt},
    {"half a range", "state 1 1 1 1/1 0/1", std::nullopt},
    {"wrong word", "status 1 1 1 1/1", std::nullopt},
    {"time not a time", "state 1 1 1 x", std::nullopt},
    {"range end not a time", "state 1 1 1 1/1 0/1 y", std::nullopt},
    {"sequence number negative", "state 1 -1 1 1/1", std::nullopt},
};

TEST(HostWire, ReportsReadAsWrittenAndBrokenOnesAreRefusedWhole)
{
    for (const StateRow& row : kStateRows) {
        SCOPED_TRACE(row.name);
        const auto decoded = wire::decodeState(row.message);
        // As with commands, both sides must agree on being refused before either is dereferenced.
        ASSERT_EQ(decoded.has_value(), row.expected.has_value()) << row.message;
        if (!decoded)
            continue;
        EXPECT_TRUE(*decoded == *row.expected);
        EXPECT_EQ(wire::encode(*decoded), row.message);
    }
}

// The receiver's buffer holds kMaxMessage + 1 bytes: what arrives longer was cut, and a cut
// address or window must not be used.
TEST(HostWire, MessagesLongerThanTheLimitAreNeitherSentNorRead)
{
    // Built to be far too long: from 1000 upward a range takes 38 characters, as in "
    // 1999/1000000000 1000000000/1000000000", so 2000 ranges come to about 75,000. If kMaxMessage
    // grew beyond that, nothing would be left out and the check on the number of ranges would
    // fail.
    State big{1, 1.0f, MediaTime::make(1, 1), {}, 1};
    for (int i = 0; i < 2000; ++i)
        big.ranges.push_back({MediaTime::make(i, 1000000000), MediaTime::make(1000000000, 1000000000)});
    const std::string sent = wire::encode(big);
    EXPECT_LE(sent.size(), wire::kMaxMessage);
    // Reading the shortened message back shows that it ends between two ranges, since half a range
    // is refused.
    const auto back = wire::decodeState(sent);
    ASSERT_TRUE(back);
    EXPECT_LT(back->ranges.size(), big.ranges.size()) << "whole ranges left out at the end";
    // The trouble is the last word of a message, so an encoder that fills the limit with ranges
    // has no space left for it. It must be counted before ranges are dropped.
    big.trouble = StreamTrouble::Failed;
    const auto troubledBack = wire::decodeState(wire::encode(big));
    ASSERT_TRUE(troubledBack);
    EXPECT_EQ(troubledBack->trouble, StreamTrouble::Failed) << "the trouble outlasts ranges left out";

    // A well-formed make apart from its length, which is the 27 characters of the prefix above the
    // limit, so the length alone must cause the refusal.
    const std::string longAddress = "make 1 1 https://h.example/" + std::string(wire::kMaxMessage, 'a');
    EXPECT_FALSE(wire::decodeCommand(longAddress));
    EXPECT_FALSE(wire::decodeState("state 1 1 1 1/1" + std::string(wire::kMaxMessage, ' ')));
}

} // namespace
