// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace wavlet
{

enum class LoginItemStatus
{
    NotRegistered = 0,
    Enabled = 1,
    RequiresApproval = 2,
    NotFound = 3,
};

// Starting the application at login.
class LoginItemService
{
  public:
    virtual ~LoginItemService() = default;
    virtual LoginItemStatus status() = 0;
    // False on failure.
    virtual bool registerItem() = 0;
    virtual bool unregisterItem() = 0;
};

} // namespace wavlet
