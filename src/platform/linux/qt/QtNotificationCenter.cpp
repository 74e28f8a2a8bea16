// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtNotificationCenter.h"

namespace wavlet
{

void QtNotificationCenter::requestAuthorization(unsigned, std::function<void(bool, std::optional<std::string>)> done)
{
    // Called on the main thread, so answering here answers on the main thread.
    if (done)
        done(true, std::nullopt);
}

} // namespace wavlet
