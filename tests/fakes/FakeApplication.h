// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object: records its delegate; run() tells the delegate that launch has
// finished, then runs what the test scripted as the life of the event loop and returns.

#include "platform/Application.h"

#include <functional>
#include <memory>
#include <utility>

namespace wavlet::fakes
{

class FakeApplication : public Application
{
  public:
    void setDelegate(std::shared_ptr<ApplicationDelegate> value) override
    {
        ++delegatesSet;
        delegate = std::move(value);
    }
    void run() override
    {
        ++runs;
        if (delegate)
            delegate->applicationDidFinishLaunching();
        if (whileRunning)
            whileRunning();
    }
    void terminate() override { ++terminations; }

    std::shared_ptr<ApplicationDelegate> delegate;
    std::function<void()> whileRunning;
    int delegatesSet = 0;
    int runs = 0;
    int terminations = 0;
};

} // namespace wavlet::fakes
