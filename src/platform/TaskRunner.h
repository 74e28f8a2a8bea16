// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace wavlet
{

// Asynchronous execution with a way back to the main thread.
class TaskRunner
{
  public:
    virtual ~TaskRunner() = default;
    // Starts the task on a background thread and returns at once; nobody waits for it.
    virtual void runInBackground(std::function<void()> task) = 0;
    // Called from a background task: runs the step on the main thread and returns when it has
    // finished. A step that can no longer run (the loop has ended) is dropped.
    virtual void runOnMainAndWait(std::function<void()> step) = 0;
};

} // namespace wavlet
