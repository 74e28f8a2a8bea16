// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The software-update component: records each check action it receives.

#include "platform/Updater.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wavlet::fakes
{

class FakeUpdater : public Updater
{
  public:
    void performAction(MenuAction action, const MenuItem& sender) override
    {
        actions.push_back(action);
        senderTitles.push_back(sender.title);
    }
    int checks() const
    {
        int count = 0;
        for (MenuAction action : actions)
            count += action == MenuAction::CheckForUpdates;
        return count;
    }

    std::vector<MenuAction> actions;
    std::vector<std::string> senderTitles;
};

class FakeUpdaterFactory : public UpdaterFactory
{
  public:
    std::shared_ptr<Updater> makeStartedUpdater() override
    {
        if (onMake)
            onMake();
        auto updater = std::make_shared<FakeUpdater>();
        made.push_back(updater);
        return updater;
    }

    // Runs as each updater is made, so that a test can see what existed at that moment.
    std::function<void()> onMake;
    std::vector<std::shared_ptr<FakeUpdater>> made;
};

} // namespace wavlet::fakes
