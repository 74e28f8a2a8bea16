// SPDX-License-Identifier: GPL-3.0-or-later
#include "playback/SleepTimer.h"

#include <algorithm>

namespace wavlet
{
namespace
{
using std::chrono::milliseconds;
// Counts down to a fixed end time on the scheduler's clock. Each wake compares the clock with that
// end, reports a changed minute count or a fade factor, and schedules the next wake, so a late
// wake does not move the end. start() and the destructor both go through cancel(), which drops the
// pending wake and clears the state.
constexpr milliseconds kMinute{60000};

int wholeMinutesIn(milliseconds left)
{
    if (left <= milliseconds::zero())
        return 0;
    // Rounds up: 60001 ms gives 120000 / 60000 = 2, while exactly 60000 ms gives 119999 / 60000 =
    // 1.
    return static_cast<int>((left.count() + kMinute.count() - 1) / kMinute.count());
}
} // namespace

SleepTimer::SleepTimer(std::shared_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}

SleepTimer::~SleepTimer()
{
    cancel();
}

void SleepTimer::start(std::chrono::minutes duration)
{
    cancel();
    if (duration <= std::chrono::minutes::zero())
        return;
    duration_ = duration;
    end_ = scheduler_->now() + milliseconds(duration);
    // Set before wake(), so that the first wake finds no change to report.
    reportedMinutes_ = minutesLeft();
    wake();
}

void SleepTimer::cancel()
{
    if (timer_)
        scheduler_->cancel(*timer_);
    timer_.reset();
    end_.reset();
    duration_ = std::chrono::minutes::zero();
    reportedMinutes_ = 0;
    fading_ = false;
}

int SleepTimer::minutesLeft() const
{
    return end_ ? wholeMinutesIn(*end_ - scheduler_->now()) : 0;
}

void SleepTimer::scheduleWake(milliseconds delay)
{
    timer_ = scheduler_->runAfter(std::max(delay, milliseconds(1)), [this] {
        // This timer has fired, so its id is dropped before cancel() could use it.
        timer_.reset();
        wake();
    });
}

// Runs at start, at every change of the minutes left, and at every step of the fade.
void SleepTimer::wake()
{
    const milliseconds left = *end_ - scheduler_->now();
    if (left <= milliseconds::zero()) {
        // Read first, because cancel() clears fading_.
        const bool faded = fading_;
        cancel();
        if (faded && onFade)
            onFade(0.0);
        if (onEnd)
            onEnd();
        return;
    }
    if (const int minutes = wholeMinutesIn(left); minutes != reportedMinutes_) {
        reportedMinutes_ = minutes;
        if (onMinutesLeftChange)
            onMinutesLeftChange();
    }
    if (left <= milliseconds(fadeDuration)) {
        fading_ = true;
        if (onFade)
            onFade(double(left.count()) / double(milliseconds(fadeDuration).count()));
        // The last step is cut to the time left, so it ends on time.
        scheduleWake(std::min(fadeStep, left));
        return;
    }
    // Next: the moment the minutes left drop by one, or the fade begins, whichever is first.
    const milliseconds toNextMinute = left - kMinute * (wholeMinutesIn(left) - 1);
    // With 60000 ms left the minute drops in 60000 ms but the fade begins in 30000 ms, so the fade
    // wins.
    const milliseconds toFade = left - milliseconds(fadeDuration);
    scheduleWake(std::min(toNextMinute, toFade));
}

} // namespace wavlet
