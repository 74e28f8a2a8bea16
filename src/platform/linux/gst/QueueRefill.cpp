// SPDX-License-Identifier: GPL-3.0-or-later
#include "gst/QueueRefill.h"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace wavlet
{
namespace
{

// The slot is filled up to this much under the multiqueue's limit, so that a buffer or two
// more never finds it full.
constexpr GstClockTime kHeadroom = 50 * GST_MSECOND;
// How much longer than the batch takes to play the feeding thread may wait.
constexpr GstClockTime kPatience = 250 * GST_MSECOND;

GQuark slotQuark()
{
    static const GQuark quark = g_quark_from_static_string("wavlet-queue-refill");
    return quark;
}

// The slot's level by the multiqueue's own count, which decides when it is full.
gint64 levelOf(GstPad* pad)
{
    guint64 time = 0;
    g_object_get(pad, "current-level-time", &time, nullptr);
    return gint64(time);
}

} // namespace

struct QueueRefill::Slot
{
    std::shared_ptr<QueueRefill> owner;
    GstElement* queue;           // not held: the slot's pads hold the probes that hold this
    std::atomic<gint64> low{-1}; // while the feeding thread waits: the level it waits for
    // Nothing played while it waited (paused, stalled): it waits no more until something does.
    std::atomic<bool> idle{false};
    // Under owner->mutex_.
    bool drained = false;
    bool flushing = false;

    // On the feeding thread, before the buffer goes in.
    void admit(GstPad* pad)
    {
        if (idle.load())
            return;
        const gint64 batch = gint64(owner->batch_);
        const gint64 held = levelOf(pad);
        guint64 limit = 0;
        g_object_get(queue, "max-size-time", &limit, nullptr);
        const gint64 high = gint64(limit) - gint64(kHeadroom);
        if (!limit || high <= 0 || held < high)
            return;
        const gint64 mark = high > batch ? high - batch : 0;
        std::unique_lock lock(owner->mutex_);
        drained = false;
        low.store(mark);
        // Read again now that the multiqueue's thread can see the mark: it may have passed it.
        const bool refilled =
            levelOf(pad) <= mark || owner->refilled_.wait_for(lock, std::chrono::nanoseconds(batch + gint64(kPatience)),
                                                              [&] { return owner->released_ || flushing || drained; });
        low.store(-1);
        if (!refilled)
            idle.store(true);
    }

    // On the multiqueue's thread, as a buffer leaves.
    void passed(GstPad* pad)
    {
        idle.store(false);
        const gint64 mark = low.load();
        if (mark >= 0 && levelOf(pad) <= mark) {
            std::lock_guard lock(owner->mutex_);
            drained = true;
            owner->refilled_.notify_all();
        }
    }

    void flush(bool start)
    {
        std::lock_guard lock(owner->mutex_);
        flushing = start;
        idle.store(false);
        owner->refilled_.notify_all();
    }
};

std::shared_ptr<QueueRefill> QueueRefill::create(GstClockTime batch)
{
    return std::shared_ptr<QueueRefill>(new QueueRefill(batch));
}

void QueueRefill::release()
{
    std::lock_guard lock(mutex_);
    released_ = true;
    refilled_.notify_all();
}

void QueueRefill::attach(GstElement* multiqueue)
{
    using Holder = std::shared_ptr<QueueRefill>;
    g_signal_connect_data(
        multiqueue, "pad-added", G_CALLBACK(+[](GstElement* queue, GstPad* pad, gpointer data) {
            (*static_cast<Holder*>(data))->watch(queue, pad);
        }),
        new Holder(shared_from_this()), [](gpointer data, GClosure*) { delete static_cast<Holder*>(data); },
        GConnectFlags(0));
    GstIterator* pads = gst_element_iterate_src_pads(multiqueue);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
        watch(multiqueue, GST_PAD(g_value_get_object(&item)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
}

// A slot's pads come one after the other ("src_N", "sink_N"): the probes go on once both are there.
void QueueRefill::watch(GstElement* multiqueue, GstPad* pad)
{
    const char* name = GST_OBJECT_NAME(pad);
    unsigned id = 0;
    if (std::sscanf(name, GST_PAD_IS_SRC(pad) ? "src_%u" : "sink_%u", &id) != 1)
        return;
    char sinkName[32], srcName[32];
    std::snprintf(sinkName, sizeof sinkName, "sink_%u", id);
    std::snprintf(srcName, sizeof srcName, "src_%u", id);
    GstPad* sink = gst_element_get_static_pad(multiqueue, sinkName);
    GstPad* src = gst_element_get_static_pad(multiqueue, srcName);
    static std::mutex once;
    std::lock_guard lock(once);
    if (sink && src && !g_object_get_qdata(G_OBJECT(sink), slotQuark())) {
        g_object_set_qdata(G_OBJECT(sink), slotQuark(), GINT_TO_POINTER(1));
        auto slot = std::make_shared<Slot>();
        slot->owner = shared_from_this();
        slot->queue = multiqueue;
        using Held = std::shared_ptr<Slot>;
        const auto drop = [](gpointer data) { delete static_cast<Held*>(data); };
        gst_pad_add_probe(
            sink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
            [](GstPad* pad, GstPadProbeInfo* info, gpointer data) {
                auto& slot = **static_cast<Held*>(data);
                if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
                    slot.admit(pad);
                else
                    slot.flush(GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_START);
                return GST_PAD_PROBE_OK;
            },
            new Held(slot), drop);
        gst_pad_add_probe(
            src, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad* pad, GstPadProbeInfo*, gpointer data) {
                (*static_cast<Held*>(data))->passed(pad);
                return GST_PAD_PROBE_OK;
            },
            new Held(slot), drop);
    }
    if (sink)
        gst_object_unref(sink);
    if (src)
        gst_object_unref(src);
}

} // namespace wavlet
