// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Background tasks on a thread pool, and the blocking hand-off of a step to the main thread.

#include "platform/TaskRunner.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

class QObject;
class QThreadPool;

namespace wavlet
{

class QtTaskRunner : public TaskRunner
{
  public:
    // Must be made on the main thread, after the QCoreApplication.
    QtTaskRunner();
    ~QtTaskRunner() override;

    void runInBackground(std::function<void()> task) override;
    void runOnMainAndWait(std::function<void()> step) override;

    // Called when the loop has ended: every waiting hand-off is released with its step dropped,
    // and no new one waits. Then waits up to the given time for running tasks; false when some
    // are still running (a fetch in its time-out, say).
    bool shutdown(int waitMilliseconds);

    struct Handoff;

  private:
    std::unique_ptr<QThreadPool> pool_;
    std::unique_ptr<QObject> mainContext_;
    std::mutex mutex_;
    bool closed_ = false;
    std::set<std::shared_ptr<Handoff>> waiting_;
};

} // namespace wavlet
