#pragma once
// One thread for the GStreamer work that may block: start-up, and stopping pipelines, whose
// streaming threads may sit in a network read. Jobs run in order; dropping the worker runs what
// is queued, then joins. A job must not hold the worker itself.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace wavlet
{

class GstWorker
{
  public:
    GstWorker();
    ~GstWorker();
    GstWorker(const GstWorker&) = delete;
    GstWorker& operator=(const GstWorker&) = delete;

    // Any thread.
    void post(std::function<void()> job);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace wavlet
