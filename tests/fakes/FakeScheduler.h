// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A clock the test moves by hand; timers run, in time order, as it passes their moment.

#include "platform/Scheduler.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

namespace wavlet::fakes
{

class FakeScheduler : public Scheduler
{
  public:
    std::chrono::milliseconds now() const override { return now_; }

    TimerId runAfter(std::chrono::milliseconds delay, std::function<void()> step) override
    {
        const TimerId id = nextId_++;
        timers_.emplace(id, Timer{now_ + delay, std::move(step)});
        return id;
    }

    void cancel(TimerId id) override { timers_.erase(id); }

    // Moves the clock on, running every timer that falls due on the way at its own moment.
    void advance(std::chrono::milliseconds by)
    {
        const auto until = now_ + by;
        for (;;) {
            auto due = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.at <= until && (due == timers_.end() || it->second.at < due->second.at))
                    due = it;
            if (due == timers_.end())
                break;
            now_ = std::max(now_, due->second.at);
            auto step = std::move(due->second.step);
            timers_.erase(due);
            step();
        }
        now_ = until;
    }

    std::size_t pending() const { return timers_.size(); }

  private:
    struct Timer
    {
        std::chrono::milliseconds at;
        std::function<void()> step;
    };
    std::chrono::milliseconds now_{1000000};
    TimerId nextId_ = 1;
    std::map<TimerId, Timer> timers_;
};

} // namespace wavlet::fakes
