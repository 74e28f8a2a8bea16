// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One thread for the GStreamer work that may block: start-up, and stopping pipelines, whose
// streaming threads may sit in a network read. Jobs run in order; dropping the worker runs what
// is queued, then joins. A job must not hold the worker itself.
//
// GStreamer 1.22.0's adaptivedemux2, stopped while it starts up, sometimes waits for good for a
// thread of its own. A job that takes longer than the limit is therefore left to the thread stuck
// in it, and a new thread takes the jobs after it; otherwise every pipeline handed over later
// stayed alive with its threads and buffers (measured on a loaded machine: 420 threads and
// 650 MB in the playback host after 1,000 quick commands).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace wavlet
{

class GstWorker
{
  public:
    explicit GstWorker(std::chrono::milliseconds hungAfter = std::chrono::seconds(10));
    ~GstWorker();
    GstWorker(const GstWorker&) = delete;
    GstWorker& operator=(const GstWorker&) = delete;

    // Any thread.
    void post(std::function<void()> job);

  private:
    using Clock = std::chrono::steady_clock;
    // Shared with every thread: one left behind in a hung job may come back after we are gone.
    struct Queue
    {
        std::mutex mutex;
        std::condition_variable wake;  // jobs, stopping, or a change of thread
        std::condition_variable watch; // a job started or ended, or stopping
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
        std::uint64_t current = 0;                  // the thread that takes the jobs now
        std::optional<Clock::time_point> busySince; // its job's start
    };

    static void work(const std::shared_ptr<Queue>& queue, std::uint64_t self);
    // Sleeps unless a job runs, so an idle worker costs no wake-ups.
    void watch();

    const std::chrono::milliseconds hungAfter_;
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::thread thread_;
    std::thread watchdog_;
};

} // namespace wavlet
