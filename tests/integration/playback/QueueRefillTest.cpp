// SPDX-License-Identifier: GPL-3.0-or-later
// The multiqueue refilled in batches, on real GStreamer: a test tone in 21 ms buffers through a
// multiqueue of 250 ms into a sink that plays in real time, the same hand-off as hlsdemux2's
// output task into decodebin3's queue. The thread that feeds the queue is counted by the kernel's
// own count of its sleeps (voluntary context switches): once per buffer without the batches.

#include "gst/QueueRefill.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace
{

using namespace wavlet;
using namespace std::chrono_literals;

constexpr GstClockTime kBatch = 200 * GST_MSECOND;
constexpr double kBuffersPerSecond = 48000.0 / 1024;

class RefilledQueue : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        GError* error = nullptr;
        pipeline_ = gst_parse_launch("audiotestsrc samplesperbuffer=1024 ! audio/x-raw,rate=48000 ! "
                                     "multiqueue name=queue max-size-time=250000000 max-size-buffers=0 "
                                     "max-size-bytes=0 ! fakesink name=sink sync=true",
                                     &error);
        ASSERT_EQ(error, nullptr) << error->message;
        GstElement* queue = gst_bin_get_by_name(GST_BIN(pipeline_), "queue");
        refill_ = QueueRefill::create(kBatch);
        refill_->attach(queue);
        // After the refill's own probe: sees what it lets in, on the thread that feeds the queue.
        GstPad* in = gst_element_get_static_pad(queue, "sink_0");
        gst_pad_add_probe(
            in, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer data) {
                auto* self = static_cast<RefilledQueue*>(data);
                self->feeder_ = pid_t(syscall(SYS_gettid));
                ++self->fed_;
                return GST_PAD_PROBE_OK;
            },
            this, nullptr);
        gst_object_unref(in);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
        GstPad* out = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(
            out, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo* info, gpointer data) {
                static_cast<RefilledQueue*>(data)->played_ = gint64(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)));
                return GST_PAD_PROBE_OK;
            },
            this, nullptr);
        gst_object_unref(out);
        gst_object_unref(sink);
        gst_object_unref(queue);
    }

    void TearDown() override
    {
        if (!pipeline_)
            return;
        refill_->release();
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }

    void setState(GstState state)
    {
        gst_element_set_state(pipeline_, state);
        ASSERT_EQ(gst_element_get_state(pipeline_, nullptr, nullptr, 5 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    }

    // How often the feeding thread went to sleep so far.
    long sleeps() const
    {
        std::ifstream status("/proc/self/task/" + std::to_string(feeder_.load()) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                return std::stol(line.substr(line.find(':') + 1));
        return -1;
    }

    struct Counts
    {
        long sleeps;
        long fed;
    };
    Counts over(std::chrono::milliseconds span)
    {
        const long sleeps0 = sleeps(), fed0 = fed_.load();
        std::this_thread::sleep_for(span);
        return {sleeps() - sleeps0, fed_.load() - fed0};
    }

    GstElement* pipeline_ = nullptr;
    std::shared_ptr<QueueRefill> refill_;
    std::atomic<pid_t> feeder_{0};
    std::atomic<long> fed_{0};
    std::atomic<gint64> played_{-1};
};

TEST_F(RefilledQueue, TheFeedingThreadWakesOncePerBatchNotPerBuffer)
{
    setState(GST_STATE_PLAYING);
    std::this_thread::sleep_for(1s);
    const Counts playing = over(3s);
    // Three seconds in real time: ~140 buffers, in ~15 batches of 200 ms.
    EXPECT_NEAR(double(playing.fed), 3 * kBuffersPerSecond, 15) << "the queue is fed in real time";
    EXPECT_LT(playing.sleeps, playing.fed / 3)
        << "the feeding thread woke for " << playing.sleeps << " of " << playing.fed << " buffers";
}

TEST_F(RefilledQueue, PausedTheFeedingThreadSleepsInTheQueueAndResumesInBatches)
{
    setState(GST_STATE_PLAYING);
    std::this_thread::sleep_for(1s);
    setState(GST_STATE_PAUSED);
    // The refill waits no longer than a batch and its patience; then the full queue holds it.
    std::this_thread::sleep_for(1s);
    const Counts paused = over(2s);
    EXPECT_EQ(paused.fed, 0);
    EXPECT_LE(paused.sleeps, 1) << "a paused pipeline wakes nobody";

    setState(GST_STATE_PLAYING);
    std::this_thread::sleep_for(1s);
    const Counts resumed = over(2s);
    EXPECT_NEAR(double(resumed.fed), 2 * kBuffersPerSecond, 15);
    EXPECT_LT(resumed.sleeps, resumed.fed / 3) << "batches again after the pause";
}

TEST_F(RefilledQueue, AFlushingSeekLetsTheHeldThreadGo)
{
    setState(GST_STATE_PLAYING);
    std::this_thread::sleep_for(2s);
    ASSERT_GT(played_.load(), gint64(GST_SECOND));
    ASSERT_TRUE(gst_element_seek_simple(pipeline_, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0));
    ASSERT_EQ(gst_element_get_state(pipeline_, nullptr, nullptr, 5 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    std::this_thread::sleep_for(1s);
    const gint64 played = played_.load();
    EXPECT_GE(played, 0);
    EXPECT_LT(played, gint64(1500 * GST_MSECOND)) << "plays from the new place";
    const Counts after = over(2s);
    EXPECT_LT(after.sleeps, after.fed / 3) << "and in batches";
}

} // namespace
