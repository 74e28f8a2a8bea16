// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/MenuModel.h"

#include <memory>

namespace wavlet
{

// The software-update component. Its check action (MenuAction::CheckForUpdates, sent with the
// menu item as sender) checks for a newer version of the application.
class Updater : public MenuTarget
{
};

class UpdaterFactory
{
  public:
    virtual ~UpdaterFactory() = default;
    // A component that is already running and lives as long as its holder.
    virtual std::shared_ptr<Updater> makeStartedUpdater() = 0;
};

} // namespace wavlet
