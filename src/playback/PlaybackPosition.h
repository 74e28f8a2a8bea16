// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the listener is in a live stream, apart from the machinery that plays it. Times are
// nanoseconds on the listener's timeline; a pipeline counts from its own first playlist, so a
// rebuilt one is tied to the old timeline by an offset.
//
// PlaybackPosition serves the player adapter that runs a pipeline. The rules: while a seek is on
// its way, or the stream returns to a kept place, the position reads the target, not the
// pipeline. A pipeline released after a long pause keeps its place and its window, which moves on
// with the clock; a seek meanwhile moves the kept place within that window. The rebuilt pipeline
// prerolls paused and returns to the kept place: first tied by both live edges (good to one
// segment), then, once both pipelines have reached a segment of the same number, tied exactly by
// that segment, sought once more when the first landing was off by more than one AAC frame.
//
// ReportedPosition serves the app's side of the playback host: between the host's reports the
// position runs on by the clock, at most one second past the last report, while the player
// plays; a pause holds it where it stands; a report taken before the last seek is ignored.
//
// Main thread only; the clock is injected.

#include "platform/MediaTime.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace wavlet
{

// The last range bounds a seek; an invalid target lands on the live edge. None without a range.
std::optional<MediaTime> seekTarget(MediaTime target, const std::vector<MediaTimeRange>& ranges);
// How far the position is behind the live edge, the end of the last range: 0 or more; none
// without a range or a numeric position.
std::optional<double> secondsBehindLive(MediaTime position, const std::vector<MediaTimeRange>& ranges);

class PlaybackPosition
{
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    struct Window
    {
        std::int64_t start;
        std::int64_t end;
        bool operator==(const Window&) const = default;
    };

    // What the adapter does once a pipeline has prerolled (or a seek of it has landed).
    struct Step
    {
        enum class Action
        {
            None,
            // Seek the pipeline exactly to `to` (its own timeline); seekSent() or seekRefused() next.
            Seek,
            // Back where it was released (or as near as could be had): play if the user wants it.
            Landed,
        };
        Action action = Action::None;
        // Seek: the pipeline's own target, and the same place on the listener's timeline.
        std::int64_t to = 0;
        std::int64_t target = 0;
        // Seek: how far the first landing was off, once a shared segment tied the timelines.
        std::optional<std::int64_t> correction;
        // Landed: the kept place could not be sought; playing from the live edge.
        bool fromLiveEdge = false;
        // Landed, for diagnostics: the segment and the time into it where play resumes, and
        // where it was paused; the same twice when the two timelines are tied exactly.
        struct SegmentPlace
        {
            std::int64_t sequence = 0;
            std::int64_t into = 0;
            bool operator==(const SegmentPlace&) const = default;
        };
        std::optional<SegmentPlace> resumedIn;
        std::optional<SegmentPlace> pausedIn;
        bool operator==(const Step&) const = default;
    };

    explicit PlaybackPosition(Clock clock);

    // A new pipeline is about to be built (the old one is gone).
    void rebuilding();
    // It was built; answers whether it must preroll paused to return to a kept place.
    bool started();
    // The pipeline was dropped.
    void dropped();
    // The pipeline is released after a long pause, where it stands now (its own timeline).
    void release(std::optional<std::int64_t> pipelinePosition, std::optional<Window> pipelineWindow);
    // This pipeline's demuxer reached a segment starting at `start` (its own timeline).
    void segmentReached(std::int64_t sequence, std::int64_t start);

    // The position as the listener sees it; none while unknown.
    std::optional<std::int64_t> position(std::optional<std::int64_t> pipelinePosition) const;
    // The position for the stall watch: none while held (a seek or a return on its way).
    std::optional<std::int64_t> progress(std::optional<std::int64_t> pipelinePosition) const;
    std::optional<Window> window(std::optional<Window> pipelineWindow) const;
    // Returning to a kept place and not yet there: the pipeline stays paused.
    bool resuming() const { return resumeAt_.has_value(); }

    // The user seeks to `to`: the pipeline's own target, or none when the place is kept instead.
    std::optional<std::int64_t> seek(std::int64_t to);
    // The pipeline took a seek to `to` (the listener's timeline); the position holds there.
    void seekSent(std::int64_t to);
    // Rebuilt and not yet back: the kept place becomes the live edge as the returning pipeline
    // finds it (where it starts), not as it was when asked. False when no pipeline is on its way
    // back.
    bool keepLiveEdge();

    // The pipeline prerolled, or a seek landed.
    Step prerolled(std::optional<Window> pipelineWindow);
    // The pipeline refused the Seek step.
    Step seekRefused();

  private:
    struct Kept
    {
        std::int64_t position;
        Window window;
        TimePoint at;
        // Where the segments it reached start, on the listener's timeline, by sequence number.
        std::map<std::int64_t, std::int64_t> segments;
        // Asked for the live edge while on its way back: where the new pipeline starts.
        bool atLiveEdge = false;
    };

    std::optional<std::int64_t> held() const;
    Window keptWindowNow() const;
    std::optional<std::int64_t> exactOffset() const;
    Step seekToResumePlace(std::optional<Window> pipelineWindow, std::optional<std::int64_t> correction);
    Step land(bool fromLiveEdge);

    Clock clock_;
    bool pipeline_ = false;
    std::optional<std::int64_t> pendingSeek_;
    std::optional<Kept> kept_;
    std::optional<std::int64_t> resumeAt_;
    std::int64_t offset_ = 0; // added to the pipeline's times
    bool resumeSeekSent_ = false;
    bool resumeChecked_ = false;
    // This pipeline's segments: start on its own timeline by sequence number.
    std::map<std::int64_t, std::int64_t> segments_;
};

class ReportedPosition
{
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    explicit ReportedPosition(Clock clock) : clock_(std::move(clock)) {}

    // The host's report with sequence number `seq`; false when it was taken before the last seek
    // and is ignored.
    bool report(std::uint64_t seq, MediaTime time, float rate);
    void play() { wantPlaying_ = true; }
    // Holds the position where it stands now, until the host says otherwise.
    void pause();
    // A seek sent with sequence number `seq`.
    void seekSent(std::uint64_t seq, MediaTime to);

    MediaTime current() const;
    bool wantPlaying() const { return wantPlaying_; }

  private:
    Clock clock_;
    bool wantPlaying_ = false;
    bool reported_ = false;
    float rate_ = 0;
    MediaTime time_ = MediaTime::invalid();
    TimePoint at_;
    std::uint64_t seekSeq_ = 0;
};

} // namespace wavlet
