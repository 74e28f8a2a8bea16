// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The wall clock and one single-shot timer on Qt's event loop.

#include "platform/Alarm.h"

#include <memory>

class QTimer;

namespace wavlet
{

class SystemClock : public Clock
{
  public:
    std::int64_t nowMillis() const override;
};

class QtAlarm : public Alarm
{
  public:
    // Must be made on the main thread, after the QCoreApplication.
    QtAlarm();
    ~QtAlarm() override;
    void set(std::int64_t delayMillis, std::function<void()> step) override;
    void cancel() override;
    bool isSet() const;

  private:
    std::unique_ptr<QTimer> timer_;
    std::function<void()> step_;
};

} // namespace wavlet
