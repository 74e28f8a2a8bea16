// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main thread's loop is the GLib default main context: the playback host runs it directly,
// and Qt's event loop on Linux runs it too. These put work on it from any thread.

#include <functional>

namespace wavlet
{

// Runs the job on the main context later, never at once, whichever thread asks.
void runOnMainContext(std::function<void()> job);

// A timer on the main context; main thread only. Stopped when dropped. The job may drop the
// timer, or its owner, while it runs.
class MainContextTimer
{
  public:
    MainContextTimer() = default;
    MainContextTimer(const MainContextTimer&) = delete;
    MainContextTimer& operator=(const MainContextTimer&) = delete;
    ~MainContextTimer() { stop(); }

    // Once, after the delay in milliseconds; replaces a timer already set.
    void start(unsigned milliseconds, std::function<void()> job) { arm(milliseconds, std::move(job), false); }
    // Every interval, until stopped.
    void startRepeating(unsigned milliseconds, std::function<void()> job) { arm(milliseconds, std::move(job), true); }
    void stop();
    bool active() const { return source_ != 0; }

  private:
    void arm(unsigned milliseconds, std::function<void()> job, bool repeating);
    static int fire(void* data);

    unsigned source_ = 0;
    bool repeating_ = false;
    std::function<void()> job_;
};

} // namespace wavlet
