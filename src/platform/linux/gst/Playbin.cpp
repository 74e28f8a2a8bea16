// SPDX-License-Identifier: GPL-3.0-or-later
#include "gst/Playbin.h"

#include "Diagnostics.h"
#include "gst/GlibMain.h"
#include "gst/GstWorker.h"
#include "gst/QueueRefill.h"

#include <atomic>
#include <cstring>

namespace wavlet
{
namespace
{

// playbin3 flags: audio and software volume only; no video, subtitles or visualisation.
constexpr guint kPlayFlagAudio = 0x2;
constexpr guint kPlayFlagSoftVolume = 0x10;

std::atomic<std::uint64_t> nextGeneration{1};

GQuark generationQuark()
{
    static const GQuark quark = g_quark_from_static_string("wavlet-generation");
    return quark;
}

struct MessageUnref
{
    void operator()(GstMessage* m) const { gst_message_unref(m); }
};
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

struct BusHook
{
    Playbin::Deliver deliver;
    std::uint64_t generation;
};

// On a streaming thread: hand the message to the main thread and do nothing else.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data)
{
    // A sync handler that answers DROP owns the message and must release it; a message kept holds
    // its source element, and so the whole pipeline, alive for good.
    MessagePtr owned(message);
    const auto* hook = static_cast<const BusHook*>(data);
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
        runOnMainContext(
            [deliver = hook->deliver, generation = hook->generation, held] { deliver(generation, held->get()); });
        break;
    }
    default:
        break;
    }
    return GST_BUS_DROP;
}

// A radio needs no low output latency, and every period written costs a wake-up in the player and
// in the sound server: a second of buffer written a fifth at a time. Pause, volume and a switch
// still answer at once: pause corks the stream, its volume is the server's, and a switch flushes it.
constexpr gint64 kSinkBuffer = 1000 * 1000; // microseconds
constexpr gint64 kSinkPeriod = 200 * 1000;

// The sound server's stream when one answers (PipeWire or PulseAudio), else whatever works.
GstElement* defaultSink()
{
    if (GstElement* pulse = gst_element_factory_make("pulsesink", nullptr)) {
        g_object_set(pulse, "buffer-time", kSinkBuffer, "latency-time", kSinkPeriod, nullptr);
        // READY connects to the server: the same test autoaudiosink makes.
        if (gst_element_set_state(pulse, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE)
            return pulse; // still floating, for the pipeline to take
        gst_element_set_state(pulse, GST_STATE_NULL);
        gst_object_unref(gst_object_ref_sink(pulse));
    }
    return gst_element_factory_make("autoaudiosink", nullptr);
}

// A sink with a stream volume of its own (the server's) takes the volume and mute; others get a
// volume element in front of them.
bool hasStreamVolume(GstElement* sink)
{
    const GType streamVolume = g_type_from_name("GstStreamVolume");
    return streamVolume && g_type_is_a(G_OBJECT_TYPE(sink), streamVolume);
}

GstElement* makeSink(const std::string& description)
{
    if (description.empty())
        return defaultSink();
    GError* error = nullptr;
    GstElement* sink = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (error) {
        note("gst: WAVLET_AUDIO_SINK: %s", error->message);
        g_error_free(error);
        if (sink)
            gst_object_unref(sink);
        return nullptr;
    }
    return sink;
}

// Drops whatever still reaches the audio sink, so the old stream is not heard while the worker
// stops it. Not playbin3's "mute": set while playsink is still linking its audio chain, that leaks
// the chain's volume element and, with it, ~1.5 MB per pipeline (measured with GStreamer 1.22.0
// under quick channel switches).
void silence(GstElement* pipeline)
{
    GstElement* sink = nullptr;
    g_object_get(pipeline, "audio-sink", &sink, nullptr);
    if (!sink)
        return;
    if (GstPad* pad = gst_element_get_static_pad(sink, "sink")) {
        gst_pad_add_probe(
            pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
        // A flush corks the sound server's stream: the second it still holds there is not heard
        // either. Not a mute: the server would remember that for the next stream.
        gst_pad_send_event(pad, gst_event_new_flush_start());
        gst_object_unref(pad);
    }
    gst_object_unref(sink);
}

// hlsdemux2 (GStreamer 1.22) reports buffering done once every track holds its low watermark of
// parsed audio, 1.5 segment durations unless set: sound would wait for a second segment download.
// A live stream starts segments back from its edge, so the next ones can be fetched at once, and
// the watermark only decides when buffering is reported (downloads go on up to the high one):
// half a second lets the first segment start the sound. The player then plays on through the
// demuxer's next low report while the segment it handed on lasts (StreamRecovery).
constexpr guint64 kStartLevel = 500 * GST_MSECOND;

// The sink takes a fifth of a second at a time: the demuxer hands on as much at a time.
constexpr GstClockTime kRefillBatch = 200 * GST_MSECOND;

// The running time up to which the demuxer has handed audio downstream; -1 while none. Shared
// with the pad probes, which may outlive the Playbin on a streaming thread.
using Fed = std::shared_ptr<std::atomic<std::int64_t>>;

GstPadProbeReturn onDemuxedBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_FLUSH) {
        // A seek: running time starts again, and what was handed on is gone.
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP)
            static_cast<Fed*>(data)->get()->store(-1);
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = nullptr; // the last one handed on
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        const guint length = gst_buffer_list_length(list);
        buffer = length ? gst_buffer_list_get(list, length - 1) : nullptr;
    } else {
        buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    }
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!event)
        return GST_PAD_PROBE_OK;
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    const GstClockTime end =
        GST_BUFFER_PTS(buffer) + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
    const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, end);
    gst_event_unref(event);
    if (running != GST_CLOCK_TIME_NONE)
        static_cast<Fed*>(data)->get()->store(std::int64_t(running) + gst_pad_get_offset(pad));
    return GST_PAD_PROBE_OK;
}

void onDemuxerPad(GstElement*, GstPad* pad, gpointer data)
{
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    gst_pad_add_probe(
        pad,
        GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
        &onDemuxedBuffer, new Fed(*static_cast<Fed*>(data)), [](gpointer p) { delete static_cast<Fed*>(p); });
}

bool madeBy(GstElement* element, const char* factoryName)
{
    GstElementFactory* factory = element ? gst_element_get_factory(element) : nullptr;
    return factory && std::strcmp(GST_OBJECT_NAME(factory), factoryName) == 0;
}

// decodebin3's queue in front of the decoder, where the demuxer's output task hands on each frame.
// playbin3 makes it with the pipeline, once.
GstElement* decoderQueue(GstElement* pipeline)
{
    GstElement* found = nullptr;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstObject* parent = gst_object_get_parent(GST_OBJECT(element));
        if (madeBy(element, "multiqueue") && madeBy(GST_ELEMENT(parent), "decodebin3"))
            found = GST_ELEMENT(gst_object_ref(element));
        if (parent)
            gst_object_unref(parent);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return found;
}

void onDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data)
{
    if (!madeBy(element, "hlsdemux2"))
        return;
    g_object_set(element, "low-watermark-time", kStartLevel, nullptr);
    g_signal_connect_data(
        element, "pad-added", G_CALLBACK(&onDemuxerPad), new Fed(*static_cast<Fed*>(data)),
        [](gpointer p, GClosure*) { delete static_cast<Fed*>(p); }, GConnectFlags(0));
}

} // namespace

std::unique_ptr<Playbin> Playbin::build(const std::string& url, const std::string& sinkDescription, Deliver deliver,
                                        std::shared_ptr<GstWorker> worker)
{
    GstElement* pipeline = gst_element_factory_make("playbin3", nullptr);
    if (!pipeline) {
        note("gst: playbin3 is missing (gstreamer1.0-plugins-base)");
        return nullptr;
    }
    gst_object_ref_sink(pipeline);
    GstElement* sink = makeSink(sinkDescription);
    if (!sink) {
        note("gst: no audio sink");
        gst_object_unref(pipeline);
        return nullptr;
    }
    const guint flags = kPlayFlagAudio | (hasStreamVolume(sink) ? 0 : kPlayFlagSoftVolume);
    g_object_set(pipeline, "uri", url.c_str(), "flags", flags, "audio-sink", sink, nullptr);
    auto fed = std::make_shared<std::atomic<std::int64_t>>(-1);
    auto refill = QueueRefill::create(kRefillBatch);
    if (GstElement* queue = decoderQueue(pipeline)) {
        refill->attach(queue);
        gst_object_unref(queue);
    }
    g_signal_connect_data(
        pipeline, "deep-element-added", G_CALLBACK(&onDeepElementAdded), new Fed(fed),
        [](gpointer p, GClosure*) { delete static_cast<Fed*>(p); }, GConnectFlags(0));

    const std::uint64_t generation = nextGeneration++;
    // Read back by the debug-log tap, which sees an element deep inside and walks up to here.
    g_object_set_qdata_full(G_OBJECT(pipeline), generationQuark(), new std::uint64_t(generation),
                            [](gpointer data) { delete static_cast<std::uint64_t*>(data); });

    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, &onBusMessage, new BusHook{std::move(deliver), generation},
                             [](gpointer data) { delete static_cast<BusHook*>(data); });
    gst_object_unref(bus);
    auto playbin = std::unique_ptr<Playbin>(new Playbin(pipeline, generation, std::move(worker)));
    playbin->fed_ = std::move(fed);
    playbin->refill_ = std::move(refill);
    return playbin;
}

Playbin::Playbin(GstElement* pipeline, std::uint64_t generation, std::shared_ptr<GstWorker> worker)
    : pipeline_(pipeline), generation_(generation), worker_(std::move(worker))
{
}

Playbin::~Playbin()
{
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    silence(pipeline_);
    if (refill_)
        refill_->release();
    // Reaching NULL joins the streaming threads, which may sit in a network read.
    worker_->post([pipeline = pipeline_] {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    });
}

void Playbin::setState(GstState state)
{
    gst_element_set_state(pipeline_, state);
}

std::optional<std::int64_t> Playbin::position() const
{
    gint64 position = -1;
    if (gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position) && position >= 0)
        return position;
    return std::nullopt;
}

std::optional<std::int64_t> Playbin::queuedAudio() const
{
    const std::int64_t fed = fed_ ? fed_->load() : -1;
    const GstClockTime now = gst_element_get_current_running_time(pipeline_);
    if (fed < 0 || now == GST_CLOCK_TIME_NONE)
        return std::nullopt;
    return fed - std::int64_t(now);
}

std::optional<Playbin::Window> Playbin::seekable() const
{
    GstQuery* query = gst_query_new_seeking(GST_FORMAT_TIME);
    std::optional<Window> window;
    if (gst_element_query(pipeline_, query)) {
        gboolean seekable = FALSE;
        gint64 start = -1, end = -1;
        gst_query_parse_seeking(query, nullptr, &seekable, &start, &end);
        if (seekable && start >= 0 && end >= start)
            window = Window{start, end};
    }
    gst_query_unref(query);
    return window;
}

bool Playbin::seek(std::int64_t nanoseconds, bool exact)
{
    // Flushing, so the old position's audio is dropped at once; accurate for an exact landing
    // rather than the nearest cheap point.
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | (exact ? GST_SEEK_FLAG_ACCURATE : 0));
    return gst_element_seek_simple(pipeline_, GST_FORMAT_TIME, flags, nanoseconds);
}

void Playbin::setVolume(double volume)
{
    g_object_set(pipeline_, "volume", volume, nullptr);
}

void Playbin::recalculateLatency()
{
    gst_bin_recalculate_latency(GST_BIN(pipeline_));
}

void Playbin::restartClock()
{
    gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

std::uint64_t Playbin::generationOf(GstObject* element)
{
    GstObject* top = GST_OBJECT(gst_object_ref(element));
    while (GstObject* parent = gst_object_get_parent(top)) {
        gst_object_unref(top);
        top = parent;
    }
    const auto* stamp = static_cast<const std::uint64_t*>(g_object_get_qdata(G_OBJECT(top), generationQuark()));
    const std::uint64_t generation = stamp ? *stamp : 0;
    gst_object_unref(top);
    return generation;
}

} // namespace wavlet
