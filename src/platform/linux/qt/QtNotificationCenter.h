// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The notification permission request. The Linux desktop has no permission to ask for, so the
// request completes at once; nothing is ever posted through this service.

#include "platform/NotificationCenter.h"

namespace wavlet
{

class QtNotificationCenter : public NotificationCenter
{
  public:
    void requestAuthorization(unsigned options,
                              std::function<void(bool granted, std::optional<std::string> error)> done) override;
};

} // namespace wavlet
