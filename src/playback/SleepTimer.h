// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sleep timer: counts down a chosen duration, fades the sound over its last seconds and then
// says it is time to stop. It only decides when; the player controller does the rest.
// Main thread only, on the injected scheduler's clock.

#include "platform/Scheduler.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace wavlet
{

class SleepTimer
{
  public:
    static constexpr std::chrono::seconds fadeDuration{30};
    // How often the fade steps down; fine enough that no step is heard.
    static constexpr std::chrono::milliseconds fadeStep{250};

    explicit SleepTimer(std::shared_ptr<Scheduler> scheduler);
    ~SleepTimer();
    SleepTimer(const SleepTimer&) = delete;
    SleepTimer& operator=(const SleepTimer&) = delete;

    // The whole minutes left, rounded up, have changed.
    std::function<void()> onMinutesLeftChange;
    // The factor, 1 down to 0, by which the sound is to be scaled during the fade.
    std::function<void(double)> onFade;
    // The time is up; the timer is off again when this runs.
    std::function<void()> onEnd;

    // Replaces a running timer. A duration of zero or less is off.
    void start(std::chrono::minutes duration);
    // Stops it without onEnd; a fade under way is not undone here (the owner restores the sound).
    void cancel();

    bool running() const { return end_.has_value(); }
    // The duration chosen for the running timer; zero when off.
    std::chrono::minutes duration() const { return duration_; }
    // Whole minutes left, rounded up; zero when off.
    int minutesLeft() const;

  private:
    void wake();
    void scheduleWake(std::chrono::milliseconds delay);

    std::shared_ptr<Scheduler> scheduler_;
    std::optional<std::chrono::milliseconds> end_;
    std::chrono::minutes duration_{0};
    std::optional<Scheduler::TimerId> timer_;
    int reportedMinutes_ = 0;
    bool fading_ = false;
};

} // namespace wavlet
