// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Background tasks wait in a queue until the test runs them, in any order it likes; the hand-off
// back to the main thread runs inline, on the test's thread.

#include "platform/TaskRunner.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace wavlet::fakes
{

class FakeTaskRunner : public TaskRunner
{
  public:
    void runInBackground(std::function<void()> task) override
    {
        pending_.push_back(std::move(task));
        ++started;
    }

    void runOnMainAndWait(std::function<void()> step) override
    {
        ++mainSteps;
        // A loop that has ended drops what is handed to it.
        if (!mainLoopEnded)
            step();
    }

    std::size_t pendingCount() const { return pending_.size(); }

    // Runs the waiting task at the index (0 is the oldest) and takes it off the queue.
    void run(std::size_t index)
    {
        if (index >= pending_.size())
            throw std::out_of_range("no such pending task");
        std::function<void()> task = std::move(pending_[index]);
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
        task();
    }
    void runOldest() { run(0); }
    void runNewest() { run(pending_.size() - 1); }
    void runAll()
    {
        while (!pending_.empty())
            runOldest();
    }
    // Forgets the waiting tasks without running them.
    void discardAll() { pending_.clear(); }

    int started = 0;
    int mainSteps = 0;
    bool mainLoopEnded = false;

  private:
    std::vector<std::function<void()>> pending_;
};

} // namespace wavlet::fakes
