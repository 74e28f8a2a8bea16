// SPDX-License-Identifier: GPL-3.0-or-later
// The worker that stops pipelines: a job stuck for good must not hold back the jobs after it.

#include "gst/GstWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace wavlet
{
namespace
{

using namespace std::chrono_literals;

TEST(GstWorker, AJobThatNeverEndsIsLeftBehindAndTheNextJobsStillRun)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> laterRan;
    {
        GstWorker worker(100ms);
        worker.post([released] { released.wait(); }); // a pipeline whose stop never returns
        worker.post([&laterRan] { laterRan.set_value(); });
        // Generous for a loaded machine: the replacement comes after 0.1 s.
        EXPECT_EQ(laterRan.get_future().wait_for(30s), std::future_status::ready);
        release.set_value(); // lets the thread left behind end before the test does
    }
}

TEST(GstWorker, DroppingTheWorkerRunsWhatIsQueued)
{
    int ran = 0;
    {
        GstWorker worker;
        for (int i = 0; i < 5; ++i)
            worker.post([&ran] { ++ran; });
    }
    EXPECT_EQ(ran, 5);
}

} // namespace
} // namespace wavlet
