// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace wavlet
{

inline constexpr unsigned kAuthorizationOptionAlert = 4;

class NotificationCenter
{
  public:
    virtual ~NotificationCenter() = default;
    // Asks for permission to show notifications; the completion gets the answer, on the main thread.
    virtual void requestAuthorization(unsigned options,
                                      std::function<void(bool granted, std::optional<std::string> error)> done) = 0;
};

} // namespace wavlet
