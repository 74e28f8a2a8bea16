// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtScheduler.h"

#include <QObject>
#include <QTimer>

#include <cmath>
#include <cstdlib>

namespace wavlet
{

QtScheduler::QtScheduler(double timeScale) : scale_(timeScale), context_(std::make_unique<QObject>())
{
    clock_.start();
}

QtScheduler::~QtScheduler() = default; // the timers are children of the context

double QtScheduler::timeScaleFromEnvironment()
{
    const char* text = std::getenv("WAVLET_TIME_SCALE");
    if (!text || !*text)
        return 1;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    return *end == '\0' && scale >= 1 && scale <= 10000 ? scale : 1;
}

std::chrono::milliseconds QtScheduler::now() const
{
    return std::chrono::milliseconds(std::llround(double(clock_.elapsed()) * scale_));
}

Scheduler::TimerId QtScheduler::runAfter(std::chrono::milliseconds delay, std::function<void()> step)
{
    const TimerId id = nextId_++;
    auto* timer = new QTimer(context_.get());
    timer->setSingleShot(true);
    // The fade steps are a quarter second apart; a coarse timer's 5 % would not matter, but a
    // scaled clock shrinks them to a few milliseconds.
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, context_.get(), [this, id, step = std::move(step)] {
        const auto found = timers_.find(id);
        if (found == timers_.end())
            return;
        found->second->deleteLater(); // not from inside its own signal
        timers_.erase(found);
        step();
    });
    timers_.emplace(id, timer);
    const double real = std::ceil(double(std::max<std::int64_t>(delay.count(), 0)) / scale_);
    timer->start(int(std::min(real, 2e9)));
    return id;
}

void QtScheduler::cancel(TimerId id)
{
    const auto found = timers_.find(id);
    if (found == timers_.end())
        return;
    found->second->stop();
    found->second->deleteLater();
    timers_.erase(found);
}

} // namespace wavlet
