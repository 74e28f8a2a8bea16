// SPDX-License-Identifier: GPL-3.0-or-later
#include "gst/GstPlayer.h"

#include "Diagnostics.h"
#include "gst/GlibMain.h"
#include "gst/GstFaults.h"
#include "gst/GstLogTap.h"
#include "gst/GstStartup.h"
#include "gst/GstWorker.h"
#include "gst/Playbin.h"
#include "playback/PlaybackPosition.h"
#include "playback/StreamRecovery.h"

#include <gst/gst.h>
#include <gst/pbutils/missing-plugins.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>

namespace wavlet
{
namespace
{

using Clock = std::chrono::steady_clock;

// How often the position is polled while playing, for the stall watch.
constexpr std::chrono::milliseconds kWatchInterval{500};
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

struct ErrorFree
{
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::optional<PlaybackPosition::Window> ownWindow(const Playbin& playbin)
{
    const auto window = playbin.seekable();
    return window ? std::optional(PlaybackPosition::Window{window->start, window->end}) : std::nullopt;
}

} // namespace

class GstPlayerCore;

// Shared by the factory and its players: the worker thread that starts GStreamer and frees
// pipelines, and what players of one factory share. Main thread, apart from the worker.
struct GstRuntime : std::enable_shared_from_this<GstRuntime>
{
    explicit GstRuntime(GstPlayerFactory::Options opts)
        : options(std::move(opts)), worker(std::make_shared<GstWorker>())
    {
        ready = readyPromise.get_future().share();
        worker->post([this] {
            startup = std::make_unique<GstStartup>(options.extraCaFile);
            readyPromise.set_value();
        });
    }

    ~GstRuntime()
    {
        GstLogTap::removeListener(tapListener);
        // Runs what is still queued (start-up included) before the start-up is dropped.
        worker.reset();
    }

    // Once owned by a shared pointer: the debug-log tap's news reach the players through it.
    void listen();

    void waitReady() const { ready.wait(); }

    GstPlayerFactory::Options options;
    std::shared_ptr<GstWorker> worker;
    std::unique_ptr<GstStartup> startup;               // written on the worker before ready
    std::vector<std::weak_ptr<GstPlayerCore>> players; // main thread
    std::optional<Clock::time_point> lastBuild;        // main thread
    int tapListener = 0;

  private:
    std::promise<void> readyPromise;
    std::shared_future<void> ready;
};

// The state of one player; main thread only. Queued bus messages and timers hold it weakly.
// It carries out what its StreamRecovery and PlaybackPosition decide and keeps no rule of its own.
class GstPlayerCore : public std::enable_shared_from_this<GstPlayerCore>
{
  public:
    GstPlayerCore(std::shared_ptr<GstRuntime> runtime, std::string url)
        : runtime_(std::move(runtime)), url_(std::move(url)), urlFolder_(url_.substr(0, url_.rfind('/') + 1)),
          recovery_([] { return Clock::now(); }), position_([] { return Clock::now(); })
    {
    }

    ~GstPlayerCore() { teardown(); }

    void start()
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

    // Told of each change of trouble; the player forwards it to its owner.
    std::function<void(StreamTrouble)> onTrouble;

    void play()
    {
        setTrouble(StreamTrouble::None); // the listener asks for a new try
        const RecoveryDecision decision = recovery_.play();
        if (playbin_ && !buffering_ && !position_.resuming())
            playbin_->setState(GST_STATE_PLAYING);
        if (playbin_) {
            timer_.stop(); // a release no longer due
            watchdog_.startRepeating(unsigned(kWatchInterval.count()), [weak = weak_from_this()] {
                if (auto self = weak.lock())
                    self->watch();
            });
        }
        apply(decision);
    }

    void pause()
    {
        watchdog_.stop();
        drain_.stop();
        if (playbin_)
            playbin_->setState(GST_STATE_PAUSED);
        apply(recovery_.pause());
    }

    float rate() const { return recovery_.playing() ? 1.0f : 0.0f; }

    // Cubic, as desktop mixers are; playbin3's own "volume" is the linear amplitude. Set on the
    // pipeline as it stands: no rebuild, no flush.
    void setVolume(float volume)
    {
        if (std::isnan(volume))
            return;
        volume_ = std::clamp(volume, 0.0f, 1.0f);
        if (playbin_)
            playbin_->setVolume(linearVolume());
    }
    float volume() const { return volume_; }
    double linearVolume() const { return double(volume_) * volume_ * volume_; }

    MediaTime currentTime() const
    {
        const auto position = position_.position(playbin_ ? playbin_->position() : std::nullopt);
        return position ? fromNanoseconds(*position) : MediaTime::invalid();
    }

    std::vector<MediaTimeRange> seekableTimeRanges() const
    {
        const auto window = position_.window(playbin_ ? ownWindow(*playbin_) : std::nullopt);
        if (!window)
            return {};
        return {{fromNanoseconds(window->start), fromNanoseconds(window->end - window->start)}};
    }

    void seek(MediaTime to, MediaTime toleranceBefore, MediaTime toleranceAfter)
    {
        const std::optional<std::int64_t> target = toNanoseconds(to);
        if (!target)
            return;
        const std::optional<std::int64_t> own = position_.seek(*target);
        if (!own)
            return; // kept for the rebuilt pipeline
        const bool exact =
            compare(toleranceBefore, MediaTime::zero()) == 0 && compare(toleranceAfter, MediaTime::zero()) == 0;
        if (playbin_->seek(*own, exact)) {
            position_.seekSent(*target);
            recovery_.seeked();
        } else {
            note("gst: seek to %.3f s refused", double(*target) / kNanosecondsPerSecond);
        }
    }

    // The end of the window as the demuxer has it now (or, released, as it has moved on since):
    // the freshest edge there is.
    void seekToLiveEdge()
    {
        const auto window = position_.window(playbin_ ? ownWindow(*playbin_) : std::nullopt);
        if (!window)
            return;
        if (verbose())
            note("gst: to the live edge at %.3f s from %.3f s", double(window->end) / kNanosecondsPerSecond,
                 double(position_.position(playbin_ ? playbin_->position() : std::nullopt).value_or(-1)) /
                     kNanosecondsPerSecond);
        seek(fromNanoseconds(window->end), MediaTime::zero(), MediaTime::zero());
    }

    void onMessage(std::uint64_t generation, GstMessage* message)
    {
        if (!playbin_ || generation != playbin_->generation())
            return; // from a pipeline that has since been replaced
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError* raw = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message, &raw, &debug);
            ErrorPtr error(raw);
            if (!missingPlugin_ && isMissingAacDecoder(debug)) {
                missingPlugin_ = true;
                note("gst: missing plugin: no AAC decoder");
            }
            const bool permanent = missingPlugin_ || certificateRejected_ || isPermanentFault(error.get());
            note("gst: error from %s: %s (%s)%s", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error->message,
                 debug ? debug : "", permanent ? " - not retried" : "");
            g_free(debug);
            apply(permanent ? recovery_.permanentFault() : recovery_.transientFault());
            break;
        }
        case GST_MESSAGE_WARNING:
            if (verbose()) {
                GError* raw = nullptr;
                gchar* debug = nullptr;
                gst_message_parse_warning(message, &raw, &debug);
                ErrorPtr error(raw);
                note("gst: warning from %s: %s", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error->message);
                g_free(debug);
            }
            break;
        case GST_MESSAGE_EOS:
            note("gst: end of stream");
            apply(recovery_.endOfStream());
            break;
        case GST_MESSAGE_BUFFERING: {
            gint percent = 100;
            gst_message_parse_buffering(message, &percent);
            const bool buffering = percent < 100;
            if (buffering != buffering_) {
                buffering_ = buffering;
                if (recovery_.playing() && !position_.resuming()) {
                    if (buffering) {
                        pauseWhenDrained();
                    } else {
                        drain_.stop();
                        playbin_->setState(GST_STATE_PLAYING);
                    }
                }
            }
            break;
        }
        case GST_MESSAGE_ASYNC_DONE:
            onAsyncDone();
            break;
        case GST_MESSAGE_CLOCK_LOST:
            if (recovery_.playing() && !position_.resuming())
                playbin_->restartClock();
            break;
        case GST_MESSAGE_LATENCY:
            playbin_->recalculateLatency();
            break;
        case GST_MESSAGE_ELEMENT:
            if (gst_is_missing_plugin_message(message)) {
                missingPlugin_ = true;
                gchar* what = gst_missing_plugin_message_get_description(message);
                note("gst: missing plugin: %s", what ? what : "?");
                g_free(what);
            }
            break;
        default:
            break;
        }
    }

    // Some demuxer failed a download; it will simply ask again. Not known whose: every player
    // with a pipeline hears of it (the app plays one stream at a time).
    void onDownloadFailed()
    {
        if (!playbin_)
            return;
        const RecoveryDecision decision = recovery_.downloadError();
        if (decision.action != RecoveryDecision::Action::None)
            note("gst: the origin keeps failing downloads");
        apply(decision);
    }

    // Some demuxer of the process reached a segment; this pipeline's own, when it lies beside the
    // stream's playlist.
    void onSegmentReached(std::int64_t sequence, std::int64_t start, const std::string& uri)
    {
        if (!playbin_ || uri.compare(0, urlFolder_.size(), urlFolder_) != 0)
            return;
        position_.segmentReached(sequence, start);
    }

    void onCertificateRejected(std::uint64_t generation)
    {
        if (playbin_ && playbin_->generation() == generation)
            certificateRejected_ = true;
    }

  private:
    void apply(const RecoveryDecision& decision)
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
                position_.release(playbin_->position(), ownWindow(*playbin_));
            teardown();
            timer_.stop();
            note("gst: paused for long: pipeline released");
            break;
        }
    }

    void onAsyncDone()
    {
        PlaybackPosition::Step step = position_.prerolled(ownWindow(*playbin_));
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

    void build()
    {
        teardown();
        timer_.stop();
        runtime_->waitReady();
        missingPlugin_ = false;
        certificateRejected_ = false;
        buffering_ = false;
        position_.rebuilding();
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
            watchdog_.startRepeating(unsigned(kWatchInterval.count()), [weak = weak_from_this()] {
                if (auto self = weak.lock())
                    self->watch();
            });
        apply(decision);
    }

    void setTrouble(StreamTrouble trouble)
    {
        if (trouble == trouble_)
            return;
        trouble_ = trouble;
        if (onTrouble)
            onTrouble(trouble);
    }

    // Drops the pipeline: silent at once, stopped and freed on the worker.
    void teardown()
    {
        watchdog_.stop();
        drain_.stop();
        playbin_.reset();
        position_.dropped();
    }

    // The demuxer runs low: play on what is already on its way to the sink, pause once that is
    // nearly out, play again when the demuxer has enough.
    void pauseWhenDrained()
    {
        const std::optional<std::int64_t> queued = playbin_->queuedAudio();
        const auto playOn =
            recovery_.playOnWhileBuffering(queued ? std::optional(std::chrono::nanoseconds(*queued)) : std::nullopt);
        if (!playOn) {
            drain_.stop();
            playbin_->setState(GST_STATE_PAUSED);
            return;
        }
        drain_.start(unsigned(playOn->count()), [weak = weak_from_this()] {
            if (auto self = weak.lock())
                if (self->playbin_ && self->buffering_ && self->recovery_.playing() && !self->position_.resuming())
                    self->pauseWhenDrained();
        });
    }

    void watch()
    {
        if (!playbin_)
            return;
        const unsigned failures = recovery_.failures();
        const RecoveryDecision decision = recovery_.position(position_.progress(playbin_->position()));
        if (failures > 0 && recovery_.failures() == 0)
            note("gst: stable again; back-off reset");
        if (decision.action != RecoveryDecision::Action::None)
            note("gst: no progress");
        else if (recovery_.hasStream() && recovery_.progressed())
            setTrouble(StreamTrouble::None); // on air again
        apply(decision);
    }

    std::shared_ptr<GstRuntime> runtime_;
    std::string url_;
    std::string urlFolder_; // where the stream's segments are looked for
    StreamRecovery recovery_;
    std::unique_ptr<Playbin> playbin_;
    bool buffering_ = false;
    float volume_ = 1; // cubic, 0 to 1
    bool missingPlugin_ = false;
    bool certificateRejected_ = false;
    PlaybackPosition position_;
    StreamTrouble trouble_ = StreamTrouble::None;
    MainContextTimer watchdog_;
    MainContextTimer timer_;
    MainContextTimer settle_;
    MainContextTimer drain_;
};

void GstRuntime::listen()
{
    // On a GStreamer thread: only queue the news for the main thread.
    GstLogTap::Listener listener;
    listener.downloadFailed = [weak = weak_from_this()] {
        runOnMainContext([weak] {
            if (auto self = weak.lock()) {
                std::erase_if(self->players, [](const auto& p) { return p.expired(); });
                for (const auto& player : self->players)
                    if (auto core = player.lock())
                        core->onDownloadFailed();
            }
        });
    };
    listener.segmentReached = [weak = weak_from_this()](std::int64_t sequence, std::int64_t start,
                                                        const std::string& uri) {
        runOnMainContext([weak, sequence, start, uri] {
            if (auto self = weak.lock())
                for (const auto& player : self->players)
                    if (auto core = player.lock())
                        core->onSegmentReached(sequence, start, uri);
        });
    };
    listener.certificateRejected = [weak = weak_from_this()](std::uint64_t generation) {
        runOnMainContext([weak, generation] {
            if (auto self = weak.lock())
                for (const auto& player : self->players)
                    if (auto core = player.lock())
                        core->onCertificateRejected(generation);
        });
    };
    tapListener = GstLogTap::addListener(std::move(listener));
}

namespace
{

class GstPlayer final : public Player, public PlayerItem
{
  public:
    explicit GstPlayer(std::shared_ptr<GstPlayerCore> core) : core_(std::move(core))
    {
        core_->onTrouble = [this](StreamTrouble trouble) {
            if (onTrouble)
                onTrouble(trouble);
        };
    }
    // The core may outlive the player for a moment (a queued message holds it).
    ~GstPlayer() override { core_->onTrouble = nullptr; }

    void play() override { core_->play(); }
    void pause() override { core_->pause(); }
    float rate() const override { return core_->rate(); }
    const PlayerItem* currentItem() const override { return this; }
    MediaTime currentTime() const override { return core_->currentTime(); }
    void seek(MediaTime to, MediaTime toleranceBefore, MediaTime toleranceAfter) override
    {
        core_->seek(to, toleranceBefore, toleranceAfter);
    }
    void seekToLiveEdge() override { core_->seekToLiveEdge(); }
    std::vector<MediaTimeRange> seekableTimeRanges() const override { return core_->seekableTimeRanges(); }
    void setVolume(float volume) override { core_->setVolume(volume); }
    float volume() const override { return core_->volume(); }

  private:
    std::shared_ptr<GstPlayerCore> core_;
};

} // namespace

GstPlayerFactory::GstPlayerFactory(Options options) : runtime_(std::make_shared<GstRuntime>(std::move(options)))
{
    runtime_->listen();
}

GstPlayerFactory::~GstPlayerFactory() = default;

std::unique_ptr<Player> GstPlayerFactory::makePlayer(const std::string& url)
{
    auto core = std::make_shared<GstPlayerCore>(runtime_, url);
    runtime_->players.push_back(core);
    core->start();
    return std::make_unique<GstPlayer>(std::move(core));
}

GstPlayerFactory::Options GstPlayerFactory::optionsFromEnvironment()
{
    Options options;
    if (const char* sink = std::getenv("WAVLET_AUDIO_SINK"); sink && *sink)
        options.audioSink = sink;
    if (const char* ca = std::getenv("WAVLET_CA_FILE"); ca && *ca == '/')
        options.extraCaFile = ca;
    return options;
}

} // namespace wavlet
