// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/QtAlarm.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace wavlet
{

std::int64_t SystemClock::nowMillis() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

QtAlarm::QtAlarm() : timer_(std::make_unique<QTimer>())
{
    timer_->setSingleShot(true);
    // A wake-up a few seconds late costs nothing here; the desktop may batch it with others.
    timer_->setTimerType(Qt::CoarseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        // The step may set the next alarm, which replaces step_: run a copy.
        std::function<void()> step = std::move(step_);
        step_ = nullptr;
        if (step)
            step();
    });
}

QtAlarm::~QtAlarm() = default;

void QtAlarm::set(std::int64_t delayMillis, std::function<void()> step)
{
    step_ = std::move(step);
    const std::int64_t clamped = std::clamp<std::int64_t>(delayMillis, 0, std::numeric_limits<int>::max());
    timer_->start(static_cast<int>(clamped));
}

void QtAlarm::cancel()
{
    timer_->stop();
    step_ = nullptr;
}

bool QtAlarm::isSet() const
{
    return timer_->isActive();
}

} // namespace wavlet
