// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The wall clock and one timer, for work that waits for a time of day.

#include <cstdint>
#include <functional>

namespace wavlet
{

class Clock
{
  public:
    virtual ~Clock() = default;
    // Milliseconds since the Unix epoch.
    virtual std::int64_t nowMillis() const = 0;
};

class Alarm
{
  public:
    virtual ~Alarm() = default;
    // Runs the step once on the main thread after the delay; replaces any alarm set before.
    virtual void set(std::int64_t delayMillis, std::function<void()> step) = 0;
    virtual void cancel() = 0;
};

} // namespace wavlet
