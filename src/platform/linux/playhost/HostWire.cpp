// SPDX-License-Identifier: GPL-3.0-or-later
#include "playhost/HostWire.h"

#include <charconv>

namespace wavlet::wire
{
namespace
{

// Splits at single spaces; empty words (two spaces in a row) are kept so they fail to parse.
std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = text.find(' ', start);
        out.push_back(text.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        // The last word is added before this test, so even an empty text gives one empty word and
        // callers may read the first without checking.
        if (space == std::string_view::npos)
            return out;
        start = space + 1;
    }
}

// Reads a number only if it fills the whole text: "12x", "+5", an empty word and a value too large
// for T all give nothing, and so does "-1" for an unsigned T.
template <typename T> std::optional<T> number(std::string_view text)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Indexed by Command::Kind when writing and turned back into one by position when reading, so the
// order must follow the enum's.
constexpr std::string_view kCommandNames[] = {"make", "play", "pause", "drop", "seek", "volume", "live"};

// Indexed by StreamTrouble; none is never written.
constexpr std::string_view kTroubleNames[] = {"", "retrying", "failed"};

} // namespace

std::string encodeTime(const MediaTime& t)
{
    switch (t.kind) {
    case MediaTime::Kind::Numeric:
        // A timescale of zero or less goes out as "invalid", because decodeTime refuses such a
        // fraction and with it the whole message.
        if (t.timescale > 0)
            return std::to_string(t.value) + "/" + std::to_string(t.timescale);
        return "invalid";
    case MediaTime::Kind::PositiveInfinity:
        return "+inf";
    case MediaTime::Kind::NegativeInfinity:
        return "-inf";
    case MediaTime::Kind::Indefinite:
        return "indefinite";
    case MediaTime::Kind::Invalid:
        break;
    }
    return "invalid";
}

// Compares times as they are written, not by their length: 1/2 and 2/4 count as different.
bool sameTime(const MediaTime& a, const MediaTime& b)
{
    if (a.isNumeric() != b.isNumeric())
        return false;
    if (a.isNumeric())
        return a.value == b.value && a.timescale == b.timescale;
    return a.kind == b.kind;
}

bool operator==(const Command& a, const Command& b)
{
    return a.kind == b.kind && a.id == b.id && a.seq == b.seq && a.url == b.url && sameTime(a.to, b.to) &&
           sameTime(a.toleranceBefore, b.toleranceBefore) && sameTime(a.toleranceAfter, b.toleranceAfter) &&
           a.volumeMillionths == b.volumeMillionths;
}

bool operator==(const State& a, const State& b)
{
    // The rate counts only as playing or not, which is all the message carries of it; 1.0 and 0.5
    // are equal here.
    if (a.id != b.id || a.seq != b.seq || (a.rate > 0) != (b.rate > 0) || !sameTime(a.time, b.time) ||
        a.trouble != b.trouble || a.delayMs != b.delayMs || a.ranges.size() != b.ranges.size())
        return false;
    for (std::size_t i = 0; i < a.ranges.size(); ++i) {
        if (!sameTime(a.ranges[i].start, b.ranges[i].start) || !sameTime(a.ranges[i].duration, b.ranges[i].duration))
            return false;
    }
    return true;
}

std::optional<MediaTime> decodeTime(std::string_view text)
{
    if (text == "invalid")
        return MediaTime::invalid();
    if (text == "+inf")
        return MediaTime::positiveInfinity();
    if (text == "-inf")
        return MediaTime::negativeInfinity();
    if (text == "indefinite")
        return MediaTime::indefinite();
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const auto value = number<std::int64_t>(text.substr(0, slash));
    const auto timescale = number<std::int64_t>(text.substr(slash + 1));
    // The value may be negative, the timescale may not: "-3/2" is read, "3/0" and "3/-2" are
    // refused.
    if (!value || !timescale || *timescale <= 0)
        return std::nullopt;
    return MediaTime::make(*value, *timescale);
}

// The sequence number comes before the player's id, the reverse of a state message. Volume 500000
// for player 2 with sequence number 7 gives "volume 7 2 500000".
std::string encode(const Command& c)
{
    std::string out(kCommandNames[int(c.kind)]);
    out += " " + std::to_string(c.seq) + " " + std::to_string(c.id);
    if (c.kind == Command::Kind::Make)
        out += " " + c.url;
    if (c.kind == Command::Kind::Seek)
        out += " " + encodeTime(c.to) + " " + encodeTime(c.toleranceBefore) + " " + encodeTime(c.toleranceAfter);
    if (c.kind == Command::Kind::Volume)
        out += " " + std::to_string(c.volumeMillionths);
    return out;
}

std::optional<Command> decodeCommand(std::string_view message)
{
    if (message.size() > kMaxMessage)
        return std::nullopt;
    // The address is the rest of the message, whatever it holds; the player gets it as it is.
    const std::size_t first = message.find(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    Command c;
    bool known = false;
    for (std::size_t i = 0; i < std::size(kCommandNames); ++i) {
        if (message.substr(0, first) == kCommandNames[i]) {
            c.kind = Command::Kind(i);
            known = true;
        }
    }
    if (!known)
        return std::nullopt;
    std::string_view rest = message.substr(first + 1);
    const std::size_t afterSeq = rest.find(' ');
    const auto seq = number<std::uint64_t>(rest.substr(0, afterSeq));
    // Without a second space the whole rest was read as the sequence number and no id follows, so
    // the message is refused even if that number is good.
    if (!seq || afterSeq == std::string_view::npos)
        return std::nullopt;
    c.seq = *seq;
    rest = rest.substr(afterSeq + 1);
    // Make is read before the rest is split at spaces: an address with spaces in it would
    // otherwise fall apart into several words.
    if (c.kind == Command::Kind::Make) {
        const std::size_t space = rest.find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        const auto id = number<std::uint64_t>(rest.substr(0, space));
        // Refuses an empty address, as in "make 7 2 " with nothing after the last space.
        if (!id || space + 1 >= rest.size())
            return std::nullopt;
        c.id = *id;
        c.url = std::string(rest.substr(space + 1));
        return c;
    }
    const std::vector<std::string_view> w = words(rest);
    const auto id = number<std::uint64_t>(w[0]);
    if (!id)
        return std::nullopt;
    c.id = *id;
    if (c.kind == Command::Kind::Volume) {
        // Exactly one word may follow the id. Reading it as unsigned rules out a negative volume,
        // and the limit below makes the narrowing to 32 bits harmless.
        const auto volume = w.size() == 2 ? number<std::uint64_t>(w[1]) : std::nullopt;
        if (!volume || *volume > kFullVolume)
            return std::nullopt;
        c.volumeMillionths = std::uint32_t(*volume);
        return c;
    }
    // Play, pause, drop and live take nothing but the id; any further word, even the empty one
    // left by a trailing space, refuses the message.
    if (c.kind != Command::Kind::Seek)
        return w.size() == 1 ? std::optional(c) : std::nullopt;
    if (w.size() != 4)
        return std::nullopt;
    const auto to = decodeTime(w[1]), before = decodeTime(w[2]), after = decodeTime(w[3]);
    if (!to || !before || !after)
        return std::nullopt;
    c.to = *to;
    c.toleranceBefore = *before;
    c.toleranceAfter = *after;
    return c;
}

std::string encode(const State& s)
{
    std::string out = "state " + std::to_string(s.id) + " " + std::to_string(s.seq) + " " + (s.rate > 0 ? "1" : "0") +
                      " " + encodeTime(s.time);
    // A negative delay is left out, since decodeState reads an unsigned number and would refuse
    // the whole state.
    if (s.delayMs && *s.delayMs >= 0)
        out += " delay=" + std::to_string(*s.delayMs);
    // Made before the ranges so that its length can be set aside for it: however many ranges there
    // are, the trouble word still fits at the end.
    const std::string trouble =
        s.trouble == StreamTrouble::None ? std::string() : " " + std::string(kTroubleNames[int(s.trouble)]);
    for (const MediaTimeRange& r : s.ranges) {
        std::string more = " " + encodeTime(r.start) + " " + encodeTime(r.duration);
        // The ranges that no longer fit are dropped from the first such one on, always as whole
        // pairs. A message over the limit would be refused entirely by decodeState.
        if (out.size() + more.size() + trouble.size() > kMaxMessage)
            break;
        out += more;
    }
    return out + trouble;
}

std::optional<State> decodeState(std::string_view message)
{
    if (message.size() > kMaxMessage)
        return std::nullopt;
    std::vector<std::string_view> w = words(message);
    // Five words are always there: "state", id, sequence number, 0 or 1 for the rate, and the
    // time.
    if (w.size() < 5 || w[0] != "state")
        return std::nullopt;
    State s;
    if (w.size() > 5 && w[5].starts_with("delay=")) {
        const auto delay = number<std::uint64_t>(w[5].substr(6));
        if (!delay || *delay > std::uint64_t(INT64_MAX))
            return std::nullopt;
        s.delayMs = std::int64_t(*delay);
        // Taken out so that the ranges start at index 5 with or without a delay, and so that the
        // count of words below tells whether a trouble word is there.
        w.erase(w.begin() + 5);
    }
    // Five fixed words and two for each range make an odd count, so an even one means a trouble
    // word at the end. Two ranges give 9 words, or 10 with "failed" after them. An unknown last
    // word refuses the message, as does a range missing its duration.
    if (w.size() % 2 == 0) {
        if (w.back() == kTroubleNames[int(StreamTrouble::Retrying)])
            s.trouble = StreamTrouble::Retrying;
        else if (w.back() == kTroubleNames[int(StreamTrouble::Failed)])
            s.trouble = StreamTrouble::Failed;
        else
            return std::nullopt;
        w.pop_back();
    }
    const auto id = number<std::uint64_t>(w[1]);
    const auto seq = number<std::uint64_t>(w[2]);
    const auto time = decodeTime(w[4]);
    if (!id || !seq || !time || (w[3] != "0" && w[3] != "1"))
        return std::nullopt;
    s.id = *id;
    s.seq = *seq;
    s.rate = w[3] == "1" ? 1.0f : 0.0f;
    s.time = *time;
    // The count is odd by now, so the words from index 5 on pair up with none left over. One
    // unreadable time refuses the whole state rather than just its range.
    for (std::size_t i = 5; i + 1 < w.size(); i += 2) {
        const auto start = decodeTime(w[i]), duration = decodeTime(w[i + 1]);
        if (!start || !duration)
            return std::nullopt;
        s.ranges.push_back({*start, *duration});
    }
    return s;
}

} // namespace wavlet::wire
