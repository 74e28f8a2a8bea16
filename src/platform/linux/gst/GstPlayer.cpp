#include "gst/GstPlayer.h"

#include "Diagnostics.h"

#include <gio/gio.h>
#include <gst/gst.h>
#include <gst/pbutils/missing-plugins.h>

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace wavlet
{
namespace
{

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
// playbin3 flags: audio and software volume only; no video, subtitles or visualisation.
constexpr guint kPlayFlagAudio = 0x2;
constexpr guint kPlayFlagSoftVolume = 0x10;

// Back-off before a rebuild: 0.5, 1, 2, 2, ... seconds. Reset after this long on air. The cap is
// what a listener waits at most once the origin is back (plus the tune-in), so it stays short: a
// rebuild against a dead origin costs it one refused connection or one small playlist request.
constexpr std::chrono::milliseconds kFirstRetryDelay{500};
constexpr std::chrono::milliseconds kMaxRetryDelay{2000};
constexpr std::chrono::seconds kStableAfter{30};
// A position that has not moved for this long while the rate is 1 is a stall. Before the first
// progress the start-up (playlist, first segments, preroll) gets longer.
constexpr std::chrono::seconds kStallAfterProgress{6};
constexpr std::chrono::seconds kStallBeforeProgress{20};
constexpr std::chrono::milliseconds kWatchInterval{500};
// Players made within this long of the last pipeline start theirs after a short wait, and only if
// they still exist then: a listener flicking through channels would otherwise start and drop a
// pipeline every few milliseconds, and GStreamer 1.22.0 torn down in the middle of starting up
// sometimes leaks the whole pipeline with its threads (measured: hundreds of threads, 1 GB after
// 300 quick commands) or corrupts its heap. A single switch starts at once.
constexpr std::chrono::milliseconds kQuickSuccession{1000};
constexpr std::chrono::milliseconds kSettleBeforeStart{250};
// This many failed downloads within the window, and the pipeline is given up for a back-off.
constexpr std::size_t kDownloadErrorLimit = 3;
constexpr std::chrono::seconds kDownloadErrorWindow{3};

// Nanoseconds of a numeric media time, rounded towards zero; none for the special kinds.
std::optional<gint64> toNanoseconds(const MediaTime& time)
{
    if (!time.isNumeric() || time.timescale <= 0)
        return std::nullopt;
    __extension__ using Wide = __int128;
    const Wide ns = Wide(time.value) * kNanosecondsPerSecond / time.timescale;
    if (ns > Wide(G_MAXINT64) || ns < Wide(G_MININT64))
        return std::nullopt;
    return gint64(ns);
}

MediaTime fromNanoseconds(gint64 ns)
{
    return MediaTime::make(ns, kNanosecondsPerSecond);
}

struct ElementUnref
{
    void operator()(GstElement* e) const { gst_object_unref(e); }
};
using ElementPtr = std::unique_ptr<GstElement, ElementUnref>;

struct MessageUnref
{
    void operator()(GstMessage* m) const { gst_message_unref(m); }
};
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

struct ErrorFree
{
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Failures that another attempt cannot mend: a missing element or decoder, a stream GStreamer
// cannot read, a certificate the trust store rejects.
bool isPermanent(const GError* error, const char* debug)
{
    if (error->domain == GST_CORE_ERROR)
        return error->code == GST_CORE_ERROR_MISSING_PLUGIN || error->code == GST_CORE_ERROR_NEGOTIATION;
    if (error->domain == GST_STREAM_ERROR) {
        switch (error->code) {
        case GST_STREAM_ERROR_CODEC_NOT_FOUND:
        case GST_STREAM_ERROR_TYPE_NOT_FOUND:
        case GST_STREAM_ERROR_WRONG_TYPE:
        case GST_STREAM_ERROR_NOT_IMPLEMENTED:
        case GST_STREAM_ERROR_DECRYPT:
        case GST_STREAM_ERROR_DECRYPT_NOKEY:
            return true;
        default:
            return false;
        }
    }
    if (error->domain == G_TLS_ERROR)
        return true;
    // The HTTP sources report TLS trouble as resource errors; only the text tells.
    const std::string text = std::string(error->message ? error->message : "") + " " + (debug ? debug : "");
    for (const char* needle : {"certificate", "Certificate"})
        if (text.find(needle) != std::string::npos)
            return true;
    return false;
}

// The streams are AAC. Without a decoder for it decodebin3 posts no missing-plugin message: the
// demuxer only fails with a not-linked or not-negotiated flow, as it may for a passing reason too.
bool hasAacDecoder()
{
    GstCaps* aac = gst_caps_from_string("audio/mpeg, mpegversion=(int)4");
    GList* decoders = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, GST_RANK_MARGINAL);
    GList* usable = gst_element_factory_list_filter(decoders, aac, GST_PAD_SINK, FALSE);
    const bool found = usable != nullptr;
    gst_plugin_feature_list_free(usable);
    gst_plugin_feature_list_free(decoders);
    gst_caps_unref(aac);
    return found;
}

} // namespace

class GstPlayerCore;

// What a streaming thread needs to reach a player on the main thread.
struct PlayerHook
{
    std::weak_ptr<GstPlayerCore> core;
    std::uint64_t generation;
    QObject* context;
};

struct GstRuntime;
void deliverDownloadError(GstRuntime* runtime);
void deliverTlsFailure(GstRuntime* runtime, std::uintptr_t pipeline);

namespace
{

// Every runtime alive, for the debug-log watcher below.
std::mutex runtimesMutex;
std::vector<GstRuntime*> runtimes;

// hlsdemux2 answers a segment that fails on a live stream by asking again 10 ms later, for as
// long as the playlist still lists it: an origin answering 404 sees ~50 requests a second, and
// nothing reaches the bus. The demuxer's own debug line is the only sign; it is caught here (on
// the downloading thread) and counted on the main thread, where the player backs off. The line
// names the demuxer's stream object, which has no parent, so every playing player of the process
// hears of it; the app plays one stream at a time.
void onDebugLog(GstDebugCategory*, GstDebugLevel level, const gchar*, const gchar* function, gint, GObject* object,
                GstDebugMessage* message, gpointer)
{
    if (level != GST_LEVEL_DEBUG || !function)
        return;
    if (std::strcmp(function, "on_download_error") == 0) {
        std::lock_guard lock(runtimesMutex);
        for (GstRuntime* runtime : runtimes)
            deliverDownloadError(runtime);
        return;
    }
    // souphttpsrc turns a certificate it rejects into a bare flow error; only its debug line
    // tells. The source sits inside the pipeline, so the pipeline is known.
    if (std::strcmp(function, "_session_send_cb") != 0 || !object || !GST_IS_OBJECT(object))
        return;
    const gchar* text = gst_debug_message_get(message);
    // "certificate" only: a handshake cut by a vanishing server also says TLS, and is transient.
    if (!text || !std::strstr(text, "certificate"))
        return;
    GstObject* top = GST_OBJECT(gst_object_ref(object));
    while (GstObject* parent = gst_object_get_parent(top)) {
        gst_object_unref(top);
        top = parent;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(top);
    gst_object_unref(top);
    std::lock_guard lock(runtimesMutex);
    for (GstRuntime* runtime : runtimes)
        deliverTlsFailure(runtime, address);
}

void watchDownloadErrors()
{
    // Someone debugging GStreamer gets its usual output and no watcher.
    if (const char* debug = std::getenv("GST_DEBUG"); debug && *debug)
        return;
    static std::once_flag once;
    std::call_once(once, [] {
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(onDebugLog, nullptr, nullptr);
        gst_debug_set_threshold_for_name("adaptivedemux2", GST_LEVEL_DEBUG);
        gst_debug_set_threshold_for_name("souphttpsrc", GST_LEVEL_DEBUG);
        gst_debug_set_active(TRUE);
    });
}

} // namespace

// Shared by the factory and its players: the main-thread context for hand-offs and the worker
// thread that initialises GStreamer and frees pipelines.
struct GstRuntime
{
    explicit GstRuntime(GstPlayerFactory::Options opts) : options(std::move(opts)), context(new QObject)
    {
        ready = readyPromise.get_future().share();
        {
            std::lock_guard lock(runtimesMutex);
            runtimes.push_back(this);
        }
        worker = std::thread([this] { run(); });
        post([this] {
            initialise();
            readyPromise.set_value();
        });
    }

    ~GstRuntime()
    {
        {
            std::lock_guard lock(runtimesMutex);
            runtimes.erase(std::find(runtimes.begin(), runtimes.end(), this));
        }
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        worker.join();
        if (caFd >= 0)
            ::close(caFd);
    }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    // Stops and frees a pipeline off the main thread: reaching NULL joins its streaming threads,
    // which may sit in a network read.
    void dispose(GstElement* pipeline)
    {
        post([pipeline] {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        });
    }

    void waitReady() const { ready.wait(); }

    GstPlayerFactory::Options options;
    std::unique_ptr<QObject> context;                               // lives in the main thread
    std::vector<std::weak_ptr<GstPlayerCore>> players;              // main thread
    std::uint64_t nextGeneration = 1;                               // main thread
    std::optional<std::chrono::steady_clock::time_point> lastBuild; // main thread

  private:
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (jobs.empty())
                    return; // stopping, and every pipeline handed over has been freed
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    void initialise()
    {
        if (!gst_is_initialized())
            gst_init(nullptr, nullptr);
        preferSmallAacDecoder();
        installExtraCa();
        watchDownloadErrors();
        // The plugins themselves are not preloaded here. Loading them on this thread (even
        // without souphttpsrc and hlsdemux2) left GStreamer 1.22.0's hlsdemux2 corrupting the heap
        // when an origin dropped its connections: measured, 5 of 9 such runs crashed with a
        // preload and none of 11 without. The TLS backend is safe to warm up.
        g_tls_backend_get_default();
    }

    // gst-libav's AAC decoders bring all of FFmpeg into the process, and with it what FFmpeg
    // links (video codecs, SVG, speech voices): about 28 MB more resident memory while playing
    // than faad (gst-plugins-bad), which decodes the same AAC and HE-AAC streams at the same CPU
    // cost. Ranked above them when it is installed; otherwise nothing changes.
    static void preferSmallAacDecoder()
    {
        if (GstPluginFeature* faad = gst_registry_lookup_feature(gst_registry_get(), "faad")) {
            gst_plugin_feature_set_rank(faad, GST_RANK_PRIMARY + 1);
            gst_object_unref(faad);
        }
    }

    // The process's default GIO TLS database is what libsoup, and so every HTTPS fetch of
    // GStreamer, verifies against (souphttpsrc's ssl-ca-file is not used with libsoup 3). A file
    // database holds one file: the system bundle and the extra authorities go into it together.
    void installExtraCa()
    {
        if (options.extraCaFile.empty())
            return;
        std::string pem;
        for (const std::string& path : {std::string("/etc/ssl/certs/ca-certificates.crt"), options.extraCaFile}) {
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                if (path == options.extraCaFile)
                    note("gst: cannot read the CA file %s", path.c_str());
                continue;
            }
            std::ostringstream text;
            text << in.rdbuf();
            pem += text.str();
            pem += "\n";
        }
        // GnuTLS reads the file whenever it builds a trust list, so it must stay readable for the
        // whole run: an anonymous in-memory file, reached through /proc, leaves nothing behind
        // however the process ends. It holds certificates only, nothing secret.
        caFd = memfd_create("wavlet-ca", MFD_CLOEXEC);
        if (caFd < 0 || ::write(caFd, pem.data(), pem.size()) != ssize_t(pem.size())) {
            note("gst: cannot hold the CA file in memory");
            return;
        }
        caFile = "/proc/self/fd/" + std::to_string(caFd);
        GError* error = nullptr;
        GTlsDatabase* db = g_tls_file_database_new(caFile.c_str(), &error);
        if (!db) {
            note("gst: cannot load the CA file: %s", error ? error->message : "?");
            if (error)
                g_error_free(error);
            return;
        }
        g_tls_backend_set_default_database(g_tls_backend_get_default(), db);
        g_object_unref(db);
    }

    int caFd = -1;
    std::string caFile;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread worker;
    std::promise<void> readyPromise;
    std::shared_future<void> ready;
};

// The state of one player; main thread only. Queued bus messages hold it weakly.
class GstPlayerCore : public std::enable_shared_from_this<GstPlayerCore>
{
  public:
    GstPlayerCore(std::shared_ptr<GstRuntime> runtime, std::string url)
        : runtime_(std::move(runtime)), url_(std::move(url))
    {
    }

    ~GstPlayerCore() { teardown(); }

    void start()
    {
        watchdog_.setInterval(int(kWatchInterval.count()));
        QObject::connect(&watchdog_, &QTimer::timeout, runtime_->context.get(), [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->watch();
        });
        delayedStart_.setSingleShot(true);
        QObject::connect(&delayedStart_, &QTimer::timeout, runtime_->context.get(), [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->build();
        });
        retry_.setSingleShot(true);
        QObject::connect(&retry_, &QTimer::timeout, runtime_->context.get(), [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->build();
        });
        const auto now = Clock::now();
        if (runtime_->lastBuild && now - *runtime_->lastBuild < kQuickSuccession) {
            runtime_->lastBuild = now; // a steady stream of commands keeps postponing
            delayedStart_.start(int(kSettleBeforeStart.count()));
            return;
        }
        build();
    }

    void play()
    {
        wantPlaying_ = true;
        if (!pipeline_ && delayedStart_.isActive())
            return; // the pipeline starts playing when it is built
        if (!pipeline_) {
            // Waiting for a retry, or given up after a permanent failure: the user asks now.
            retry_.stop();
            build();
            return;
        }
        if (!buffering_)
            gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
        restartStallClock();
        watchdog_.start();
    }

    void pause()
    {
        wantPlaying_ = false;
        watchdog_.stop();
        if (pipeline_)
            gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
        else
            retry_.stop(); // rebuilt by the next play()
    }

    float rate() const { return wantPlaying_ ? 1.0f : 0.0f; }

    // Cubic, as desktop mixers are; playbin3's own "volume" is the linear amplitude. Set on the
    // pipeline as it stands: no rebuild, no flush.
    void setVolume(float volume)
    {
        if (std::isnan(volume))
            return;
        volume_ = std::clamp(volume, 0.0f, 1.0f);
        if (pipeline_)
            g_object_set(pipeline_.get(), "volume", linearVolume(), nullptr);
    }
    float volume() const { return volume_; }
    double linearVolume() const { return double(volume_) * volume_ * volume_; }

    MediaTime currentTime() const
    {
        if (pendingSeek_)
            return fromNanoseconds(*pendingSeek_);
        if (pipeline_) {
            gint64 position = -1;
            if (gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &position) && position >= 0)
                return fromNanoseconds(position);
        }
        return MediaTime::invalid();
    }

    std::vector<MediaTimeRange> seekableTimeRanges() const
    {
        if (!pipeline_)
            return {};
        GstQuery* query = gst_query_new_seeking(GST_FORMAT_TIME);
        std::vector<MediaTimeRange> ranges;
        if (gst_element_query(pipeline_.get(), query)) {
            gboolean seekable = FALSE;
            gint64 start = -1, end = -1;
            gst_query_parse_seeking(query, nullptr, &seekable, &start, &end);
            if (seekable && start >= 0 && end >= start)
                ranges.push_back({fromNanoseconds(start), fromNanoseconds(end - start)});
        }
        gst_query_unref(query);
        return ranges;
    }

    void seek(MediaTime to, MediaTime toleranceBefore, MediaTime toleranceAfter)
    {
        const std::optional<gint64> target = toNanoseconds(to);
        if (!pipeline_ || !target)
            return;
        const gint64 ns = std::max<gint64>(0, *target);
        const bool exact =
            compare(toleranceBefore, MediaTime::zero()) == 0 && compare(toleranceAfter, MediaTime::zero()) == 0;
        // Flushing, so the old position's audio is dropped at once; accurate for an exact
        // landing rather than the nearest cheap point.
        const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | (exact ? GST_SEEK_FLAG_ACCURATE : 0));
        if (gst_element_seek_simple(pipeline_.get(), GST_FORMAT_TIME, flags, ns)) {
            // Until the new segment arrives the position query reads 0.
            pendingSeek_ = ns;
            restartStallClock();
        } else {
            note("gst: seek to %.3f s refused", double(ns) / kNanosecondsPerSecond);
        }
    }

    void onMessage(std::uint64_t generation, GstMessage* message)
    {
        if (generation != generation_ || !pipeline_)
            return; // from a pipeline that has since been replaced
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError* raw = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message, &raw, &debug);
            ErrorPtr error(raw);
            if (!missingPlugin_ && debug &&
                (std::strstr(debug, "not-linked") || std::strstr(debug, "not-negotiated")) && !hasAacDecoder()) {
                missingPlugin_ = true;
                note("gst: missing plugin: no AAC decoder");
            }
            const bool permanent = missingPlugin_ || tlsRejected_ || isPermanent(error.get(), debug);
            note("gst: error from %s: %s (%s)%s", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error->message,
                 debug ? debug : "", permanent ? " - not retried" : "");
            g_free(debug);
            fail(permanent);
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
            // A live stream has no end: the server ended the list or went away.
            note("gst: end of stream");
            fail(false);
            break;
        case GST_MESSAGE_BUFFERING: {
            gint percent = 100;
            gst_message_parse_buffering(message, &percent);
            const bool buffering = percent < 100;
            if (buffering != buffering_) {
                buffering_ = buffering;
                if (wantPlaying_)
                    gst_element_set_state(pipeline_.get(), buffering ? GST_STATE_PAUSED : GST_STATE_PLAYING);
            }
            break;
        }
        case GST_MESSAGE_ASYNC_DONE:
            pendingSeek_.reset();
            break;
        case GST_MESSAGE_CLOCK_LOST:
            if (wantPlaying_) {
                gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
                gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
            }
            break;
        case GST_MESSAGE_LATENCY:
            gst_bin_recalculate_latency(GST_BIN(pipeline_.get()));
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

    // A segment or playlist download failed inside the demuxer, which will simply ask again.
    // Compared by address only: the pipeline may be gone by now.
    void onTlsFailure(std::uintptr_t pipeline)
    {
        if (pipeline_ && reinterpret_cast<std::uintptr_t>(pipeline_.get()) == pipeline)
            tlsRejected_ = true;
    }

    // A paused pipeline still downloads ahead, and hammers as hard.
    void onDownloadError()
    {
        if (!pipeline_)
            return;
        const auto now = Clock::now();
        downloadErrors_.push_back(now);
        while (!downloadErrors_.empty() && now - downloadErrors_.front() > kDownloadErrorWindow)
            downloadErrors_.pop_front();
        if (downloadErrors_.size() >= kDownloadErrorLimit) {
            note("gst: the origin keeps failing downloads");
            fail(false);
        }
    }

  private:
    // On a streaming thread: hand the message to the main thread and do nothing else.
    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data)
    {
        // A sync handler that answers DROP owns the message and must release it; a message kept
        // holds its source element, and so the whole pipeline, alive for good.
        MessagePtr owned(message);
        const auto* hook = static_cast<const PlayerHook*>(data);
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR:
        case GST_MESSAGE_WARNING:
        case GST_MESSAGE_EOS:
        case GST_MESSAGE_BUFFERING:
        case GST_MESSAGE_ASYNC_DONE:
        case GST_MESSAGE_CLOCK_LOST:
        case GST_MESSAGE_LATENCY:
        case GST_MESSAGE_ELEMENT: {
            auto held = std::make_shared<MessagePtr>(std::move(owned));
            QMetaObject::invokeMethod(
                hook->context,
                [core = hook->core, generation = hook->generation, held] {
                    if (auto self = core.lock())
                        self->onMessage(generation, held->get());
                },
                Qt::QueuedConnection);
            break;
        }
        default:
            break;
        }
        return GST_BUS_DROP;
    }

    void build()
    {
        teardown();
        runtime_->waitReady();
        missingPlugin_ = false;
        tlsRejected_ = false;
        buffering_ = false;
        downloadErrors_.clear();
        pendingSeek_.reset();
        generation_ = runtime_->nextGeneration++;
        runtime_->lastBuild = Clock::now();

        ElementPtr pipeline(gst_element_factory_make("playbin3", nullptr));
        if (!pipeline) {
            note("gst: playbin3 is missing (gstreamer1.0-plugins-base)");
            return; // permanent: nothing to retry with
        }
        gst_object_ref_sink(pipeline.get());
        GstElement* sink = nullptr;
        if (runtime_->options.audioSink.empty()) {
            sink = gst_element_factory_make("autoaudiosink", nullptr);
        } else {
            GError* error = nullptr;
            sink = gst_parse_bin_from_description(runtime_->options.audioSink.c_str(), TRUE, &error);
            if (error) {
                note("gst: WAVLET_AUDIO_SINK: %s", error->message);
                g_error_free(error);
                if (sink)
                    gst_object_unref(sink);
                sink = nullptr;
            }
        }
        if (!sink) {
            note("gst: no audio sink");
            return;
        }
        g_object_set(pipeline.get(), "uri", url_.c_str(), "flags", kPlayFlagAudio | kPlayFlagSoftVolume, "audio-sink",
                     sink, "volume", linearVolume(), nullptr);

        GstBus* bus = gst_element_get_bus(pipeline.get());
        const auto deleteHook = [](gpointer data) { delete static_cast<PlayerHook*>(data); };
        gst_bus_set_sync_handler(bus, &GstPlayerCore::onBusMessage,
                                 new PlayerHook{weak_from_this(), generation_, runtime_->context.get()}, deleteHook);

        gst_object_unref(bus);

        pipeline_ = std::move(pipeline);
        note("gst: pipeline %llu for %s", static_cast<unsigned long long>(generation_), url_.c_str());
        gst_element_set_state(pipeline_.get(), wantPlaying_ ? GST_STATE_PLAYING : GST_STATE_PAUSED);
        everProgressed_ = false;
        stableSince_.reset();
        restartStallClock();
        if (wantPlaying_)
            watchdog_.start();
    }

    // Hands the pipeline to the worker: silent at once, stopped and freed there.
    void teardown()
    {
        watchdog_.stop();
        if (!pipeline_)
            return;
        GstElement* pipeline = pipeline_.release();
        GstBus* bus = gst_element_get_bus(pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        silence(pipeline);
        ++generation_; // anything still queued from it is now stale
        runtime_->dispose(pipeline);
    }

    // Drops whatever still reaches the audio sink, so the old stream is not heard while the
    // worker stops it. Not playbin3's "mute": set while playsink is still linking its audio
    // chain, that leaks the chain's volume element and, with it, ~1.5 MB per pipeline (measured
    // with GStreamer 1.22.0 under quick channel switches).
    static void silence(GstElement* pipeline)
    {
        GstElement* sink = nullptr;
        g_object_get(pipeline, "audio-sink", &sink, nullptr);
        if (!sink)
            return;
        if (GstPad* pad = gst_element_get_static_pad(sink, "sink")) {
            gst_pad_add_probe(
                pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
            gst_object_unref(pad);
        }
        gst_object_unref(sink);
    }

    void fail(bool permanent)
    {
        teardown();
        if (permanent) {
            note("gst: giving up until play is asked for again");
            return;
        }
        const auto delay = std::min(kMaxRetryDelay, kFirstRetryDelay * (1 << std::min(failures_, 10)));
        ++failures_;
        note("gst: rebuilding in %.1f s (failure %d)", delay.count() / 1000.0, failures_);
        if (wantPlaying_) {
            retry_.start(int(delay.count()));
        }
    }

    void restartStallClock()
    {
        lastProgress_ = Clock::now();
        lastPosition_.reset();
    }

    // While the rate is 1: a position that does not move is a stall, even when the bus is quiet
    // (a media playlist that stops advancing posts nothing).
    void watch()
    {
        if (!pipeline_ || !wantPlaying_)
            return;
        const auto now = Clock::now();
        gint64 position = -1;
        const bool known =
            !pendingSeek_ && gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &position) && position >= 0;
        if (known && lastPosition_ && position != *lastPosition_) {
            lastProgress_ = now;
            everProgressed_ = true;
            if (!stableSince_)
                stableSince_ = now;
            if (failures_ > 0 && now - *stableSince_ >= kStableAfter) {
                note("gst: stable again; back-off reset");
                failures_ = 0;
            }
        }
        if (known)
            lastPosition_ = position;
        const auto limit = everProgressed_ ? kStallAfterProgress : kStallBeforeProgress;
        if (now - lastProgress_ >= limit) {
            note("gst: no progress for %lld s",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
            stableSince_.reset();
            fail(false);
        } else if (now - lastProgress_ >= std::chrono::seconds(2)) {
            stableSince_.reset();
        }
    }

    std::shared_ptr<GstRuntime> runtime_;
    std::string url_;
    ElementPtr pipeline_;
    std::uint64_t generation_ = 0;
    bool wantPlaying_ = false;
    float volume_ = 1; // cubic, 0 to 1
    bool buffering_ = false;
    bool missingPlugin_ = false;
    bool tlsRejected_ = false;
    std::optional<gint64> pendingSeek_;
    int failures_ = 0;
    Clock::time_point lastProgress_ = Clock::now();
    std::optional<Clock::time_point> stableSince_;
    std::optional<gint64> lastPosition_;
    bool everProgressed_ = false;
    std::deque<Clock::time_point> downloadErrors_;
    QTimer watchdog_;
    QTimer retry_;
    QTimer delayedStart_;
};

void deliverTlsFailure(GstRuntime* runtime, std::uintptr_t pipeline)
{
    QMetaObject::invokeMethod(
        runtime->context.get(),
        [runtime, pipeline] {
            for (const auto& weak : runtime->players)
                if (auto core = weak.lock())
                    core->onTlsFailure(pipeline);
        },
        Qt::QueuedConnection);
}

void deliverDownloadError(GstRuntime* runtime)
{
    QMetaObject::invokeMethod(
        runtime->context.get(),
        [runtime] {
            // Runs on the main thread while the runtime's context, and so the runtime, lives.
            std::erase_if(runtime->players, [](const std::weak_ptr<GstPlayerCore>& p) { return p.expired(); });
            for (const auto& weak : runtime->players)
                if (auto core = weak.lock())
                    core->onDownloadError();
        },
        Qt::QueuedConnection);
}

namespace
{

class GstPlayer final : public Player, public PlayerItem
{
  public:
    explicit GstPlayer(std::shared_ptr<GstPlayerCore> core) : core_(std::move(core)) {}

    void play() override { core_->play(); }
    void pause() override { core_->pause(); }
    float rate() const override { return core_->rate(); }
    const PlayerItem* currentItem() const override { return this; }
    MediaTime currentTime() const override { return core_->currentTime(); }
    void seek(MediaTime to, MediaTime toleranceBefore, MediaTime toleranceAfter) override
    {
        core_->seek(to, toleranceBefore, toleranceAfter);
    }
    std::vector<MediaTimeRange> seekableTimeRanges() const override { return core_->seekableTimeRanges(); }
    void setVolume(float volume) override { core_->setVolume(volume); }
    float volume() const override { return core_->volume(); }

    const std::shared_ptr<GstPlayerCore>& core() const { return core_; }

  private:
    std::shared_ptr<GstPlayerCore> core_;
};

} // namespace

GstPlayerFactory::GstPlayerFactory(Options options) : runtime_(std::make_shared<GstRuntime>(std::move(options))) {}

GstPlayerFactory::~GstPlayerFactory() = default;

std::unique_ptr<Player> GstPlayerFactory::makePlayer(const std::string& url)
{
    auto core = std::make_shared<GstPlayerCore>(runtime_, url);
    core->start();
    runtime_->players.push_back(core);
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
