// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "gst/GstLogTap.h"
#include "gst/GstPlayer.h"
#include "gst/GstStartup.h"
#include "gst/GstWorker.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace wavlet
{

class GstPlayerCore;

// Shared by the factory and its players: the worker thread that starts GStreamer and frees
// pipelines, and what players of one factory share. Main thread, apart from the worker.
struct GstRuntime : std::enable_shared_from_this<GstRuntime>
{
    using Clock = std::chrono::steady_clock;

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

} // namespace wavlet
