// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Lets the thread that feeds a multiqueue refill each of its slots in batches.
//
// A multiqueue takes a buffer whenever its slot holds less than its limit, so once downstream is
// full the thread feeding it (hlsdemux2's output task) wakes for every buffer the slot passes on:
// ~47 times a second for AAC, though the sink takes a fifth of a second at a time. Held here,
// in front of the slot, that thread waits until the slot has run down by a batch and then fills
// it again in one go: a wake-up per batch. The level is the multiqueue's own, and the slot is
// never filled to its limit, so the multiqueue itself holds the thread no more. It waits at most a
// quarter second longer than the batch takes to play; when nothing played meanwhile (paused,
// stalled), it waits no more until something does, and the full multiqueue holds it as before. A
// flush lets it through at once.

#include <gst/gst.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace wavlet
{

class QueueRefill : public std::enable_shared_from_this<QueueRefill>
{
  public:
    // Batches of this many nanoseconds.
    static std::shared_ptr<QueueRefill> create(GstClockTime batch);

    // Holds the feeding thread in front of each slot the multiqueue has now or gets later. Any
    // thread.
    void attach(GstElement* multiqueue);
    // From now on nothing waits: the pipeline is stopping, and its threads are about to be joined.
    // Any thread.
    void release();

    struct Slot;

  private:
    explicit QueueRefill(GstClockTime batch) : batch_(batch) {}
    void watch(GstElement* multiqueue, GstPad* pad);

    const GstClockTime batch_;
    std::mutex mutex_;
    std::condition_variable refilled_;
    bool released_ = false;
};

} // namespace wavlet
