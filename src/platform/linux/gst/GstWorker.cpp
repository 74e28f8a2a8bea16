// SPDX-License-Identifier: GPL-3.0-or-later
#include "gst/GstWorker.h"

#include "Diagnostics.h"

namespace wavlet
{

// Jobs pass through a shared queue to one worker thread, which stamps busySince before running
// each. The watchdog sleeps until that stamp is hungAfter_ old, then raises current and starts a
// successor under the new number. The queue's mutex guards all this state, and a thread whose
// number no longer matches current takes no more jobs.
GstWorker::GstWorker(std::chrono::milliseconds hungAfter)
    : hungAfter_(hungAfter), thread_([queue = queue_] { work(queue, 0); }), watchdog_([this] { watch(); })
{
}

GstWorker::~GstWorker()
{
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
    }
    queue_->wake.notify_all();
    queue_->watch.notify_all();
    // The watchdog first: it is the only other one that replaces thread_.
    watchdog_.join();
    thread_.join();
}

void GstWorker::post(std::function<void()> job)
{
    {
        std::lock_guard lock(queue_->mutex);
        queue_->jobs.push_back(std::move(job));
    }
    queue_->wake.notify_all();
}

void GstWorker::work(const std::shared_ptr<Queue>& queue, std::uint64_t self)
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(queue->mutex);
            queue->wake.wait(lock, [&] { return queue->current != self || queue->stopping || !queue->jobs.empty(); });
            if (queue->current != self || queue->jobs.empty())
                return; // left behind, or stopping with every pipeline handed over freed
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
            queue->busySince = Clock::now();
        }
        queue->watch.notify_all();
        // Runs unlocked, so post() and the watchdog can go on while the job blocks.
        job();
        {
            std::lock_guard lock(queue->mutex);
            if (queue->current != self)
                return; // a newer thread has taken over meanwhile
            queue->busySince.reset();
        }
    }
}

void GstWorker::watch()
{
    std::unique_lock lock(queue_->mutex);
    while (!queue_->stopping) {
        if (!queue_->busySince) {
            queue_->watch.wait(lock);
            continue;
        }
        const auto started = *queue_->busySince;
        if (queue_->watch.wait_until(lock, started + hungAfter_) != std::cv_status::timeout)
            continue;
        // The deadline may pass just as this job ends and another starts; a different stamp means
        // the new job gets its own full limit.
        if (queue_->stopping || queue_->busySince != started)
            continue;
        note("gst: a job of the worker has taken %lld ms; leaving it behind",
             static_cast<long long>(hungAfter_.count()));
        // The stuck thread won't clear this once current moves on; left set, the expired stamp
        // would have the successor replaced too.
        queue_->busySince.reset();
        const std::uint64_t next = ++queue_->current;
        // Assigning to a thread that is still joinable would terminate the process.
        thread_.detach();
        thread_ = std::thread([queue = queue_, next] { work(queue, next); });
        queue_->wake.notify_all();
    }
}

} // namespace wavlet
