// SPDX-License-Identifier: GPL-3.0-or-later
#include "playback/PlaybackPosition.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace wavlet
{
namespace
{

// A resume this close to the kept place is not sought again: under one AAC frame.
constexpr std::int64_t kResumeTolerance = 5'000'000;
// Segment starts remembered per pipeline: hours of a live window of 6-second segments.
constexpr std::size_t kSegmentsKept = 4096;
// Between reports the position runs on by the clock, but never further than this past the last
// one: a stream that stalled must not seem to play on.
constexpr std::chrono::milliseconds kRunOnLimit{1000};

// The segment holding `at`, and the time into it; `shift` moves the starts onto the timeline.
std::optional<PlaybackPosition::Step::SegmentPlace> segmentAt(const std::map<std::int64_t, std::int64_t>& starts,
                                                              std::int64_t at, std::int64_t shift)
{
    std::optional<PlaybackPosition::Step::SegmentPlace> found;
    for (const auto& [sequence, start] : starts)
        if (start + shift <= at)
            found = PlaybackPosition::Step::SegmentPlace{sequence, at - start - shift};
    return found;
}

} // namespace

std::optional<MediaTime> seekTarget(MediaTime target, const std::vector<MediaTimeRange>& ranges)
{
    if (ranges.empty())
        return std::nullopt;
    const MediaTimeRange& window = ranges.back();
    const MediaTime start = window.start;
    const MediaTime end = window.end();
    if (compare(target, start) < 0)
        return start;
    if (compare(target, end) > 0)
        return end;
    return target;
}

std::optional<double> secondsBehindLive(MediaTime position, const std::vector<MediaTimeRange>& ranges)
{
    if (ranges.empty() || !position.isNumeric())
        return std::nullopt;
    const MediaTime edge = ranges.back().end();
    if (!edge.isNumeric())
        return std::nullopt;
    return std::max(0.0, edge.seconds() - position.seconds());
}

PlaybackPosition::PlaybackPosition(Clock clock) : clock_(std::move(clock)) {}

void PlaybackPosition::rebuilding()
{
    pipeline_ = false;
    pendingSeek_.reset();
    resumeSeekSent_ = false;
    resumeChecked_ = false;
    resumeAt_.reset();
    segments_.clear();
    if (!kept_)
        offset_ = 0; // at the live edge, on the pipeline's own timeline
}

bool PlaybackPosition::started()
{
    pipeline_ = true;
    if (kept_) {
        // Back to a released stream: preroll paused, return to the kept place, then play.
        const Window window = keptWindowNow();
        resumeAt_ = std::clamp(kept_->position, window.start, window.end);
    }
    return resumeAt_.has_value();
}

void PlaybackPosition::dropped()
{
    pipeline_ = false;
}

void PlaybackPosition::release(std::optional<std::int64_t> pipelinePosition, std::optional<Window> pipelineWindow)
{
    const std::optional<std::int64_t> at = held() ? held() : position(pipelinePosition);
    const std::optional<Window> window = this->window(pipelineWindow);
    if (pipeline_ && at && pipelineWindow) {
        kept_ = Kept{*at, *window, clock_(), {}};
        for (const auto& [sequence, start] : segments_)
            kept_->segments[sequence] = start + offset_;
    }
    pipeline_ = false;
}

void PlaybackPosition::segmentReached(std::int64_t sequence, std::int64_t start)
{
    segments_[sequence] = start;
    while (segments_.size() > kSegmentsKept)
        segments_.erase(segments_.begin());
}

std::optional<std::int64_t> PlaybackPosition::held() const
{
    if (pendingSeek_)
        return pendingSeek_;
    if (resumeAt_)
        return resumeAt_;
    if (!pipeline_ && kept_)
        return kept_->position;
    return std::nullopt;
}

std::optional<std::int64_t> PlaybackPosition::position(std::optional<std::int64_t> pipelinePosition) const
{
    if (const auto at = held())
        return at;
    return progress(pipelinePosition);
}

std::optional<std::int64_t> PlaybackPosition::progress(std::optional<std::int64_t> pipelinePosition) const
{
    if (!pipeline_ || !pipelinePosition || held())
        return std::nullopt;
    return *pipelinePosition + offset_;
}

std::optional<PlaybackPosition::Window> PlaybackPosition::window(std::optional<Window> pipelineWindow) const
{
    if (pipeline_ && pipelineWindow)
        return Window{pipelineWindow->start + offset_, pipelineWindow->end + offset_};
    if (kept_)
        return keptWindowNow();
    return std::nullopt;
}

// A live window moves on with the clock while nothing plays.
PlaybackPosition::Window PlaybackPosition::keptWindowNow() const
{
    const std::int64_t moved = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_() - kept_->at).count();
    return {kept_->window.start + moved, kept_->window.end + moved};
}

std::optional<std::int64_t> PlaybackPosition::seek(std::int64_t to)
{
    if (!pipeline_ || (resumeAt_ && !resumeSeekSent_)) {
        // Released, or rebuilt and not yet back where it was: the new place is kept instead.
        if (kept_) {
            const Window window = keptWindowNow();
            kept_->position = std::clamp(to, window.start, window.end);
            kept_->atLiveEdge = false;
            if (resumeAt_)
                resumeAt_ = kept_->position;
        }
        return std::nullopt;
    }
    return std::max<std::int64_t>(0, to - offset_);
}

bool PlaybackPosition::keepLiveEdge()
{
    if (!kept_ || !pipeline_ || !resumeAt_ || resumeSeekSent_)
        return false;
    kept_->atLiveEdge = true;
    kept_->position = keptWindowNow().end;
    if (resumeAt_)
        resumeAt_ = kept_->position;
    return true;
}

void PlaybackPosition::seekSent(std::int64_t to)
{
    // Until the new segment arrives the pipeline's position reads 0.
    pendingSeek_ = to;
}

// The offset that puts this pipeline's segments where the released one had them; none while the
// two have no segment in common.
std::optional<std::int64_t> PlaybackPosition::exactOffset() const
{
    if (!kept_)
        return std::nullopt;
    for (auto it = segments_.rbegin(); it != segments_.rend(); ++it)
        if (const auto old = kept_->segments.find(it->first); old != kept_->segments.end())
            return old->second - it->second;
    return std::nullopt;
}

// To the kept place as offset_ now ties the timelines, or to the nearer end of the window; None
// when the pipeline has no window.
PlaybackPosition::Step PlaybackPosition::seekToResumePlace(std::optional<Window> pipelineWindow,
                                                           std::optional<std::int64_t> correction)
{
    const std::optional<Window> window = this->window(pipelineWindow);
    if (!pipelineWindow || !window)
        return {};
    Step step;
    step.action = Step::Action::Seek;
    step.target = std::clamp(*resumeAt_, window->start, window->end);
    step.to = std::max<std::int64_t>(0, step.target - offset_);
    step.correction = correction;
    return step;
}

PlaybackPosition::Step PlaybackPosition::prerolled(std::optional<Window> pipelineWindow)
{
    if (resumeAt_ && resumeSeekSent_ && !resumeChecked_) {
        // Landed near the kept place. A segment both pipelines reached ties their timelines
        // exactly: go there once more if the first try was off.
        resumeChecked_ = true;
        if (const auto exact = exactOffset(); exact && std::llabs(*exact - offset_) > kResumeTolerance) {
            const std::int64_t correction = *exact - offset_;
            offset_ = *exact;
            if (Step step = seekToResumePlace(pipelineWindow, correction); step.action == Step::Action::Seek)
                return step;
        }
    }
    if (resumeAt_ && !resumeSeekSent_) {
        // Prerolled at the live edge: back to where it was released, if the window still holds
        // it, else to the window's start. Silent until it lands.
        resumeSeekSent_ = true;
        if (pipelineWindow && kept_) {
            // The new pipeline counts time from its own first playlist. Both live edges are the
            // same moment of the stream, which ties the two timelines together; the listener goes
            // on seeing the old one. Each edge is as old as its playlist, so the tie holds to
            // within one segment; the segments' numbers, once the demuxer has reached one near
            // the place, make it exact (above).
            // A segment both pipelines know (the new one has read its playlist by now) ties them
            // exactly at once.
            offset_ = exactOffset().value_or(keptWindowNow().end - pipelineWindow->end);
            // A new pipeline starts where a player may start nearest the newest segment: the
            // live edge asked for, with no seek.
            if (kept_->atLiveEdge)
                return land(false);
            if (Step step = seekToResumePlace(pipelineWindow, std::nullopt); step.action == Step::Action::Seek)
                return step;
        }
        return land(true);
    }
    return land(false);
}

PlaybackPosition::Step PlaybackPosition::seekRefused()
{
    // The first return was refused when its landing was not yet checked.
    return land(resumeAt_ && !resumeChecked_);
}

PlaybackPosition::Step PlaybackPosition::land(bool fromLiveEdge)
{
    pendingSeek_.reset();
    if (!resumeAt_)
        return {};
    Step step;
    step.action = Step::Action::Landed;
    step.fromLiveEdge = fromLiveEdge;
    if (kept_) {
        step.pausedIn = segmentAt(kept_->segments, *resumeAt_, 0);
        step.resumedIn = segmentAt(segments_, *resumeAt_, offset_);
    }
    resumeAt_.reset();
    kept_.reset();
    return step;
}

bool ReportedPosition::report(std::uint64_t seq, MediaTime time, float rate)
{
    if (seq < seekSeq_)
        return false; // taken before the host saw the seek
    reported_ = true;
    rate_ = rate;
    time_ = time;
    at_ = clock_();
    return true;
}

void ReportedPosition::pause()
{
    time_ = current();
    at_ = clock_();
    wantPlaying_ = false;
}

void ReportedPosition::seekSent(std::uint64_t seq, MediaTime to)
{
    seekSeq_ = seq;
    if (to.isNumeric() && reported_) {
        time_ = to;
        at_ = clock_();
    }
}

MediaTime ReportedPosition::current() const
{
    if (!reported_ || !time_.isNumeric() || !wantPlaying_ || rate_ <= 0)
        return time_;
    const auto ran = std::min<std::chrono::steady_clock::duration>(clock_() - at_, kRunOnLimit);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(ran).count();
    const MediaTime now = add(time_, MediaTime::make(ns, kNanosecondsPerSecond));
    return now.isValid() ? now : time_;
}

} // namespace wavlet
