// SPDX-License-Identifier: GPL-3.0-or-later
#include "gst/GlibMain.h"

#include <glib.h>

#include <memory>
#include <utility>

namespace wavlet
{

void runOnMainContext(std::function<void()> job)
{
    // g_idle_add always queues: g_main_context_invoke() would run the job on the calling thread
    // whenever it can acquire a context the main thread is not iterating just then.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void MainContextTimer::stop()
{
    if (source_ != 0)
        g_source_remove(source_);
    source_ = 0;
    job_ = nullptr;
}

void MainContextTimer::arm(unsigned milliseconds, std::function<void()> job, bool repeating)
{
    stop();
    job_ = std::move(job);
    repeating_ = repeating;
    source_ = g_timeout_add(milliseconds, &MainContextTimer::fire, this);
}

int MainContextTimer::fire(void* data)
{
    auto* self = static_cast<MainContextTimer*>(data);
    // The job may stop, re-arm or destroy the timer: nothing of it is touched after the call.
    if (self->repeating_) {
        auto job = self->job_;
        job();
        return G_SOURCE_CONTINUE; // ignored when the job removed this source
    }
    self->source_ = 0;
    auto job = std::move(self->job_);
    self->job_ = nullptr;
    job();
    return G_SOURCE_REMOVE;
}

} // namespace wavlet
