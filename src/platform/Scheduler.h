// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Timers on the main loop, and the clock they run on.

#include <chrono>
#include <cstdint>
#include <functional>

namespace wavlet
{

class Scheduler
{
  public:
    using TimerId = std::uint64_t;

    virtual ~Scheduler() = default;
    // A steady clock; only differences between two readings mean anything.
    virtual std::chrono::milliseconds now() const = 0;
    // Runs the step once on the main thread when the delay has passed. Returns at once.
    virtual TimerId runAfter(std::chrono::milliseconds delay, std::function<void()> step) = 0;
    // A timer that has run or was cancelled before is ignored.
    virtual void cancel(TimerId id) = 0;
};

} // namespace wavlet
