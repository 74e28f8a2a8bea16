// SPDX-License-Identifier: GPL-3.0-or-later
#include "gst/GstPlayerCore.h"

#include "Diagnostics.h"
#include "gst/GstRuntime.h"

#include <algorithm>
#include <cmath>

namespace wavlet
{
namespace
{

// Players made within this long of the last pipeline start theirs after a short wait, and only if
// they still exist then: a listener flicking through channels would otherwise start and drop a
// pipeline every few milliseconds, and GStreamer 1.22.0 torn down in the middle of starting up
// sometimes leaks the whole pipeline with its threads (measured: hundreds of threads, 1 GB after
// 300 quick commands) or corrupts its heap. A single switch starts at once.
constexpr std::chrono::milliseconds kQuickSuccession{1000};
constexpr std::chrono::milliseconds kSettleBeforeStart{250};

// Nanoseconds of a numeric media time, rounded towards zero; none for the special kinds.
std::optional<std::int64_t> toNanoseconds(const MediaTime& time)
{
    if (!time.isNumeric() || time.timescale <= 0)
        return std::nullopt;
    __extension__ using Wide = __int128;
    const Wide ns = Wide(time.value) * kNanosecondsPerSecond / time.timescale;
    if (ns > Wide(G_MAXINT64) || ns < Wide(G_MININT64))
        return std::nullopt;
    return std::int64_t(ns);
}

MediaTime fromNanoseconds(std::int64_t ns)
{
    return MediaTime::make(ns, kNanosecondsPerSecond);
}

std::optional<PlaybackPosition::Window> queriedWindow(const Playbin& playbin)
{
    const auto window = playbin.seekable();
    return window ? std::optional(PlaybackPosition::Window{window->start, window->end}) : std::nullopt;
}

double seconds(std::int64_t ns)
{
    return double(ns) / kNanosecondsPerSecond;
}

} // namespace

GstPlayerCore::GstPlayerCore(std::shared_ptr<GstRuntime> runtime, std::string url)
    : runtime_(std::move(runtime)), url_(std::move(url)), urlFolder_(url_.substr(0, url_.rfind('/') + 1)),
      recovery_([] { return Clock::now(); }), position_([] { return Clock::now(); }),
      timeline_([] { return std::int64_t(g_get_real_time() / 1000); })
{
}

GstPlayerCore::~GstPlayerCore()
{
    teardown();
}

void GstPlayerCore::start()
{
    const auto now = Clock::now();
    if (runtime_->lastBuild && now - *runtime_->lastBuild < kQuickSuccession) {
        runtime_->lastBuild = now; // a steady stream of commands keeps postponing
        settle_.start(unsigned(kSettleBeforeStart.count()), [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->build();
        });
        return;
    }
    build();
}

void GstPlayerCore::play()
{
    setTrouble(StreamTrouble::None); // the listener asks for a new try
    const RecoveryDecision decision = recovery_.play();
    if (playbin_ && !buffering_ && !position_.resuming())
        playbin_->setState(GST_STATE_PLAYING);
    if (playbin_) {
        timer_.stop(); // a release no longer due
        startWatch();
    }
    apply(decision);
}

void GstPlayerCore::pause()
{
    watchdog_.stop();
    drain_.stop();
    if (playbin_)
        playbin_->setState(GST_STATE_PAUSED);
    apply(recovery_.pause());
}

void GstPlayerCore::setVolume(float volume)
{
    if (std::isnan(volume))
        return;
    volume_ = std::clamp(volume, 0.0f, 1.0f);
    if (playbin_)
        playbin_->setVolume(linearVolume());
}

MediaTime GstPlayerCore::currentTime() const
{
    const auto position = position_.position(playbin_ ? playbin_->position() : std::nullopt);
    return position ? fromNanoseconds(*position) : MediaTime::invalid();
}

std::vector<MediaTimeRange> GstPlayerCore::seekableTimeRanges() const
{
    const auto window = position_.window(pipelineWindow());
    if (!window)
        return {};
    return {{fromNanoseconds(window->start), fromNanoseconds(window->end - window->start)}};
}

// The end of the window as the demuxer has it now (or, released, as it has moved on since):
// the freshest edge there is.
void GstPlayerCore::seekToLiveEdge()
{
    const auto window = position_.window(pipelineWindow());
    if (!window)
        return;
    if (verbose())
        note("gst: to the live edge at %.3f s from %.3f s", double(window->end) / kNanosecondsPerSecond,
             double(position_.position(playbin_ ? playbin_->position() : std::nullopt).value_or(-1)) /
                 kNanosecondsPerSecond);
    // Released, or on its way back: the returning pipeline goes to the edge it finds.
    if (position_.keepLiveEdge())
        return;
    seekTo(window->end, true, true);
}

void GstPlayerCore::seek(MediaTime to, MediaTime toleranceBefore, MediaTime toleranceAfter)
{
    const std::optional<std::int64_t> target = toNanoseconds(to);
    if (!target)
        return;
    const bool exact =
        compare(toleranceBefore, MediaTime::zero()) == 0 && compare(toleranceAfter, MediaTime::zero()) == 0;
    seekTo(*target, exact, false);
}

void GstPlayerCore::seekTo(std::int64_t target, bool exact, bool toLiveEdge)
{
    const std::optional<std::int64_t> own = position_.seek(target);
    if (!own)
        return; // kept for the rebuilt pipeline
    // The demuxer refuses a place outside its own window, which some versions stop moving.
    if (const auto hint = queriedWindow(*playbin_); hint && timeline_.known()) {
        const auto window = pipelineWindow();
        if (*own > hint->end + kNanosecondsPerSecond / 2 && *own <= window->end + kNanosecondsPerSecond / 2) {
            seekByRebuild(target, toLiveEdge);
            return;
        }
    }
    if (playbin_->seek(*own, exact)) {
        position_.seekSent(target);
        recovery_.seeked();
    } else {
        note("gst: seek to %.3f s refused", double(target) / kNanosecondsPerSecond);
    }
}

void GstPlayerCore::onDownloadFailed()
{
    if (!playbin_)
        return;
    const RecoveryDecision decision = recovery_.downloadError();
    if (decision.action != RecoveryDecision::Action::None)
        note("gst: the origin keeps failing downloads");
    apply(decision);
}

// Some demuxer of the process reached a segment; this pipeline's own, when it lies beside the

void GstPlayerCore::onSegmentReached(std::int64_t sequence, std::int64_t start, const std::string& uri)
{
    if (!playbin_ || uri.compare(0, urlFolder_.size(), urlFolder_) != 0)
        return;
    position_.segmentReached(sequence, start);
}

void GstPlayerCore::onPlaylistListed(const GstLogTap::Listing& listing)
{
    if (!playbin_ || listing.firstSegmentUri.compare(0, urlFolder_.size(), urlFolder_) != 0)
        return;
    timeline_.listed(listing.segments);
    if (!timeline_.known())
        return;
    // A new demuxer's own window is right once: how much nearer the newest segment than its end
    // the playlists put the live edge tells how much more it holds back (a segment on 1.26.2).
    if (!extraHoldBack_)
        if (const auto hint = queriedWindow(*playbin_))
            extraHoldBack_ = std::max<std::int64_t>(0, timeline_.window()->end - hint->end);
    if (timeline_.stalled() != toldStall_) {
        toldStall_ = !toldStall_;
        note("gst: the playlist %s", toldStall_ ? "has stopped moving" : "moves again");
    }
    // Listed segments tie a rebuilt pipeline to the old one as exactly as reached ones do.
    for (const StreamTimeline::Segment& s : listing.segments)
        if (s.sequence > lastListed_) {
            position_.segmentReached(s.sequence, s.start);
            lastListed_ = s.sequence;
        }
    if (!toldDisagreement_ && verbose()) {
        const auto hint = queriedWindow(*playbin_);
        const auto window = timeline_.window();
        if (hint && timeline_.disagrees({hint->start, hint->end})) {
            toldDisagreement_ = true;
            note("gst: the demuxer's window %.3f..%.3f s is not its playlist's %.3f..%.3f s; following the playlist",
                 seconds(hint->start), seconds(hint->end), seconds(window->start), seconds(window->end));
        }
    }
}

std::optional<PlaybackPosition::Window> GstPlayerCore::pipelineWindow() const
{
    if (!playbin_)
        return std::nullopt;
    if (const auto window = timeline_.window())
        return PlaybackPosition::Window{window->start,
                                        std::max(window->start, window->end - extraHoldBack_.value_or(0))};
    return queriedWindow(*playbin_);
}

// The delay of the window's end as reported: the playlists' edge less what the demuxer holds back
// beyond it. Ms.
std::optional<std::int64_t> GstPlayerCore::playlistEdgeDelay() const
{
    const auto delay = timeline_.edgeDelay();
    if (!delay)
        return std::nullopt;
    return *delay + extraHoldBack_.value_or(0) / 1'000'000;
}

// While a pipeline reads the playlist the delay grows by the clock until the next segment
// appears; a released stream's window moves on by the clock instead, so its delay stays.
std::optional<double> GstPlayerCore::liveEdgeDelay() const
{
    const auto delay = playbin_ && timeline_.known() ? playlistEdgeDelay() : edgeDelay_;
    if (!delay)
        return std::nullopt;
    return double(*delay) / 1000;
}

void GstPlayerCore::seekByRebuild(std::int64_t target, bool toLiveEdge)
{
    note("gst: %.3f s lies past the demuxer's window; a new pipeline returns there", seconds(target));
    position_.release(playbin_->position(), pipelineWindow());
    edgeDelay_ = playlistEdgeDelay();
    teardown();
    position_.seek(target); // kept for the new pipeline
    build();
    if (toLiveEdge)
        position_.keepLiveEdge();
}

void GstPlayerCore::onCertificateRejected(std::uint64_t generation)
{
    if (playbin_ && playbin_->generation() == generation)
        certificateRejected_ = true;
}

void GstPlayerCore::apply(const RecoveryDecision& decision)
{
    using Action = RecoveryDecision::Action;
    switch (decision.action) {
    case Action::None:
        break;
    case Action::RebuildNow:
        timer_.stop();
        if (!settle_.active()) // else the pipeline starts as asked when it is built
            build();
        break;
    case Action::RebuildAfter:
        teardown();
        note("gst: rebuilding in %.1f s (failure %u)", double(decision.delay.count()) / 1000, recovery_.failures());
        setTrouble(StreamTrouble::Retrying);
        timer_.start(unsigned(decision.delay.count()), [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->build();
        });
        break;
    case Action::CannotPlayRetryAfter:
        // Told as cannot play until a try in the background brings sound (the stall watch).
        teardown();
        note("gst: the stream is gone; trying again in %lld s", static_cast<long long>(decision.delay.count() / 1000));
        setTrouble(StreamTrouble::Failed);
        timer_.start(unsigned(decision.delay.count()), [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->build();
        });
        break;
    case Action::GiveUpUntilPlay:
        teardown();
        timer_.stop();
        note("gst: waiting for play");
        // Also the answer to a pause while a rebuild was pending: no fault then.
        setTrouble(recovery_.playing() ? StreamTrouble::Failed : StreamTrouble::None);
        break;
    case Action::ReleaseAfter:
        timer_.start(unsigned(decision.delay.count()), [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->apply(self->recovery_.timerDue());
        });
        break;
    case Action::Release:
        if (playbin_)
            position_.release(playbin_->position(), pipelineWindow());
        if (timeline_.known())
            edgeDelay_ = playlistEdgeDelay();
        teardown();
        timer_.stop();
        note("gst: paused for long: pipeline released");
        break;
    }
}

void GstPlayerCore::onAsyncDone()
{
    PlaybackPosition::Step step = position_.prerolled(pipelineWindow());
    if (step.action == PlaybackPosition::Step::Action::Seek) {
        if (step.correction)
            note("gst: resume corrected by %.3f s", double(*step.correction) / kNanosecondsPerSecond);
        if (playbin_->seek(step.to, true)) {
            position_.seekSent(step.target);
            recovery_.seeked();
            return;
        }
        step = position_.seekRefused();
    }
    if (step.action != PlaybackPosition::Step::Action::Landed)
        return;
    if (step.fromLiveEdge)
        note("gst: cannot return to the paused position; playing from the live edge");
    if (verbose() && step.resumedIn && step.pausedIn) {
        const auto resumed = *step.resumedIn;
        const auto paused = *step.pausedIn;
        note("gst: resumed in segment %lld at +%.3f s; paused in segment %lld at +%.3f s",
             static_cast<long long>(resumed.sequence), double(resumed.into) / kNanosecondsPerSecond,
             static_cast<long long>(paused.sequence), double(paused.into) / kNanosecondsPerSecond);
    }
    if (recovery_.playing() && !buffering_)
        playbin_->setState(GST_STATE_PLAYING);
}

void GstPlayerCore::build()
{
    teardown();
    timer_.stop();
    runtime_->waitReady();
    missingPlugin_ = false;
    certificateRejected_ = false;
    buffering_ = false;
    position_.rebuilding();
    timeline_.reset();
    lastListed_ = -1;
    extraHoldBack_.reset();
    runtime_->lastBuild = Clock::now();

    playbin_ = Playbin::build(
        url_, runtime_->options.audioSink,
        [weak = weak_from_this()](std::uint64_t generation, GstMessage* message) {
            if (auto self = weak.lock())
                self->onMessage(generation, message);
        },
        runtime_->worker);
    if (!playbin_)
        return; // nothing to retry with: play() tries again
    playbin_->setVolume(linearVolume());
    note("gst: pipeline %llu for %s", static_cast<unsigned long long>(playbin_->generation()), url_.c_str());
    // Back to a released stream: preroll paused, return to the kept place, then play.
    const bool resuming = position_.started();
    playbin_->setState(recovery_.playing() && !resuming ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    const RecoveryDecision decision = recovery_.streamStarted();
    if (recovery_.playing())
        startWatch();
    apply(decision);
}

void GstPlayerCore::setTrouble(StreamTrouble trouble)
{
    if (trouble == trouble_)
        return;
    trouble_ = trouble;
    if (onTrouble)
        onTrouble(trouble);
}

void GstPlayerCore::teardown()
{
    watchdog_.stop();
    drain_.stop();
    playbin_.reset();
    position_.dropped();
}

} // namespace wavlet
