// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A login item whose status and registration outcomes the test decides.

#include "platform/LoginItemService.h"

#include <string>
#include <vector>

namespace wavlet::fakes
{

// Registering and unregistering change the status that later reads return, so the code under test
// sees its own successful changes, while an attempt scripted to fail leaves the status as it was.
class FakeLoginItemService : public LoginItemService
{
  public:
    LoginItemStatus status() override
    {
        ++statusReads;
        return currentStatus;
    }
    bool registerItem() override
    {
        // Logged before the outcome is looked at, so a failed attempt still shows up in calls.
        calls.push_back("register");
        if (registerSucceeds)
            currentStatus = LoginItemStatus::Enabled;
        return registerSucceeds;
    }
    bool unregisterItem() override
    {
        calls.push_back("unregister");
        if (unregisterSucceeds)
            currentStatus = LoginItemStatus::NotRegistered;
        return unregisterSucceeds;
    }

    LoginItemStatus currentStatus = LoginItemStatus::NotRegistered;
    bool registerSucceeds = true;
    bool unregisterSucceeds = true;
    int statusReads = 0;
    std::vector<std::string> calls;
};

} // namespace wavlet::fakes
