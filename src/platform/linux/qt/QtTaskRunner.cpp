// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtTaskRunner.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QThreadPool>

namespace wavlet
{

struct QtTaskRunner::Handoff
{
    enum class State
    {
        Pending,
        Running,
        Done,
        Dropped,
    };
    std::function<void()> step;
    State state = State::Pending;
    std::condition_variable changed;
};

QtTaskRunner::QtTaskRunner() : pool_(std::make_unique<QThreadPool>()), mainContext_(std::make_unique<QObject>())
{
    // A fetch spends its time waiting on the network, not on a core.
    pool_->setMaxThreadCount(8);
    pool_->setExpiryTimeout(30000);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, mainContext_.get(), [this] { shutdown(0); });
}

QtTaskRunner::~QtTaskRunner()
{
    shutdown(0);
    // Tasks still running keep the pool's threads; leave them to the process's end rather than
    // block here on a network time-out.
    if (pool_->activeThreadCount() > 0)
        (void)pool_.release();
}

void QtTaskRunner::runInBackground(std::function<void()> task)
{
    pool_->start(std::move(task));
}

void QtTaskRunner::runOnMainAndWait(std::function<void()> step)
{
    if (QThread::currentThread() == mainContext_->thread()) {
        step();
        return;
    }
    auto handoff = std::make_shared<Handoff>();
    handoff->step = std::move(step);
    std::unique_lock lock(mutex_);
    if (closed_)
        return;
    waiting_.insert(handoff);
    QMetaObject::invokeMethod(
        mainContext_.get(),
        [this, handoff] {
            {
                std::lock_guard guard(mutex_);
                if (handoff->state != Handoff::State::Pending)
                    return;
                handoff->state = Handoff::State::Running;
            }
            handoff->step();
            std::lock_guard guard(mutex_);
            handoff->state = Handoff::State::Done;
            handoff->step = nullptr;
            waiting_.erase(handoff);
            handoff->changed.notify_all();
        },
        Qt::QueuedConnection);
    handoff->changed.wait(
        lock, [&] { return handoff->state == Handoff::State::Done || handoff->state == Handoff::State::Dropped; });
}

bool QtTaskRunner::shutdown(int waitMilliseconds)
{
    {
        std::lock_guard guard(mutex_);
        closed_ = true;
        // Shutdown runs on the main thread, so no step is running now.
        for (const auto& handoff : waiting_) {
            handoff->state = Handoff::State::Dropped;
            handoff->changed.notify_all();
        }
        waiting_.clear();
    }
    return pool_->waitForDone(waitMilliseconds);
}

} // namespace wavlet
