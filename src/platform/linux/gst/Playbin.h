// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One playbin3 pipeline, audio only, for one stream address: built on the main thread, its bus
// messages handed to the main thread stamped with the pipeline's generation, stopped and freed on
// the worker thread when dropped.

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wavlet
{

class GstWorker;
class QueueRefill;

class Playbin
{
  public:
    // Main thread. The message is only valid during the call.
    using Deliver = std::function<void(std::uint64_t generation, GstMessage* message)>;

    // The pipeline for the address, playing into the sink (a gst-launch description; empty for
    // the sound server's stream), still in the NULL state; none when an element is missing. Each gets a
    // generation unique in the process.
    static std::unique_ptr<Playbin> build(const std::string& url, const std::string& sink, Deliver deliver,
                                          std::shared_ptr<GstWorker> worker);
    // Silent at once; stopped and freed on the worker.
    ~Playbin();
    Playbin(const Playbin&) = delete;
    Playbin& operator=(const Playbin&) = delete;

    std::uint64_t generation() const { return generation_; }
    void setState(GstState state);
    // Nanoseconds; none while unknown.
    std::optional<std::int64_t> position() const;
    struct Window
    {
        std::int64_t start; // nanoseconds
        std::int64_t end;
    };
    // Nanoseconds of audio the HLS demuxer has handed on that the sink has not yet played; none
    // while not known (nothing handed on yet, no clock).
    std::optional<std::int64_t> queuedAudio() const;
    // The seekable window; none while unknown or not seekable.
    std::optional<Window> seekable() const;
    // Flushing; accurate when exact. False when the pipeline refused it.
    bool seek(std::int64_t nanoseconds, bool exact);
    // 0 silences, 1 is full level; playbin3's software volume.
    void setVolume(double volume);
    void recalculateLatency();
    void restartClock();

    // The generation of the pipeline an element sits in; 0 when none. Any thread.
    static std::uint64_t generationOf(GstObject* element);

  private:
    Playbin(GstElement* pipeline, std::uint64_t generation, std::shared_ptr<GstWorker> worker);

    GstElement* pipeline_;
    std::uint64_t generation_;
    std::shared_ptr<GstWorker> worker_;
    // Written by the demuxer's pad probes on streaming threads.
    std::shared_ptr<std::atomic<std::int64_t>> fed_;
    std::shared_ptr<QueueRefill> refill_;
};

} // namespace wavlet
