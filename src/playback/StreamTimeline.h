// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The stream's own time, kept from the media playlist as the player's demuxer parsed it: which
// segments there are, where each starts on the pipeline's timeline, how long each lasts, when each
// was broadcast (EXT-X-PROGRAM-DATE-TIME) and when each first appeared. From that alone come the
// rewind window, its live edge and the tie between the broadcaster's clock and a stream position.
// The demuxer's own seeking query is only a hint: some versions stop moving its end.
//
// Positions are nanoseconds on the pipeline's timeline; moments are milliseconds since the epoch
// (UTC). Pure: the wall clock is handed in.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace wavlet
{

class StreamTimeline
{
  public:
    using Clock = std::function<std::int64_t()>; // milliseconds since the epoch

    struct Segment
    {
        std::int64_t sequence = 0;
        std::int64_t start = 0;           // ns, pipeline timeline
        std::int64_t duration = 0;        // ns
        std::optional<std::int64_t> date; // its first sample's broadcast, ms since the epoch
        bool operator==(const Segment&) const = default;
    };

    struct Window
    {
        std::int64_t start = 0;
        std::int64_t end = 0; // the live edge: as near the newest segment as a player may start
        bool operator==(const Window&) const = default;
    };

    explicit StreamTimeline(Clock clock) : clock_(std::move(clock)) {}

    // A new pipeline: its timeline starts afresh.
    void reset();
    // The playlist as the demuxer has it now, in order. An empty or disordered one is ignored.
    void listed(std::vector<Segment> segments);

    bool known() const { return !segments_.empty(); }
    std::optional<Window> window() const;
    // The end of the newest segment listed.
    std::optional<std::int64_t> newestEnd() const;
    // The broadcast moment heard at the position; by the segments' dates where listed, else by
    // when the newest segment appeared (its end was on air about then).
    std::optional<std::int64_t> momentAt(std::int64_t position) const;
    // The position that plays the moment, clamped to the window; none without a listing.
    std::optional<std::int64_t> positionOf(std::int64_t moment) const;
    // How long after its broadcast the live edge is heard now, in ms (0 or more).
    std::optional<std::int64_t> edgeDelay() const;
    // Whether a window from elsewhere (the demuxer's query) is off by more than a segment.
    bool disagrees(const Window& hint) const;
    // Whether the newest segment appeared more than three of its durations ago.
    bool stalled() const;

  private:
    std::int64_t appeared(std::int64_t sequence) const;

    Clock clock_;
    std::vector<Segment> segments_;
    // When each listed segment was first seen, ms since the epoch.
    std::map<std::int64_t, std::int64_t> firstSeen_;
};

// "2026-03-29T02:59:59.5+02:00", "…Z", "…+0100", "…+01": the moment in ms since the epoch; none
// for anything else.
std::optional<std::int64_t> parseProgramDate(std::string_view text);

} // namespace wavlet
