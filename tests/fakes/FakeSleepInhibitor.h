// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Records whether the inhibitor is held, and every change.

#include "platform/SleepInhibitor.h"

#include <vector>

namespace wavlet::fakes
{

class FakeSleepInhibitor : public SleepInhibitor
{
  public:
    void setInhibited(bool inhibited) override
    {
        if (inhibited != held)
            changes.push_back(inhibited);
        held = inhibited;
    }

    bool held = false;
    std::vector<bool> changes;
};

} // namespace wavlet::fakes
