// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Timers on Qt's main loop. For tests only, WAVLET_TIME_SCALE makes its clock run faster: at 60,
// a minute of the sleep timer passes in a second.

#include "platform/Scheduler.h"

#include <QElapsedTimer>

#include <map>
#include <memory>

class QObject;
class QTimer;

namespace wavlet
{

class QtScheduler : public Scheduler
{
  public:
    // Must be made on the main thread, after the QCoreApplication. The scale is how many
    // milliseconds of this clock pass per real millisecond.
    explicit QtScheduler(double timeScale = 1);
    ~QtScheduler() override;

    std::chrono::milliseconds now() const override;
    TimerId runAfter(std::chrono::milliseconds delay, std::function<void()> step) override;
    void cancel(TimerId id) override;

    // WAVLET_TIME_SCALE when it is a number from 1 to 10000, else 1.
    static double timeScaleFromEnvironment();

  private:
    double scale_;
    QElapsedTimer clock_;
    std::unique_ptr<QObject> context_;
    TimerId nextId_ = 1;
    std::map<TimerId, QTimer*> timers_;
};

} // namespace wavlet
