// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A status bar, item and button that record every change of look and every menu handed over.

#include "platform/StatusItem.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wavlet::fakes
{

class FakeStatusButton : public StatusButton
{
  public:
    void setTitle(const std::string& title) override { titles.push_back(title); }
    void setToolTip(const std::string& text) override { toolTip = text; }
    std::string toolTip;
    void setCondition(PlaybackCondition condition) override { conditions.push_back(condition); }

    std::vector<PlaybackCondition> conditions;
    std::vector<std::string> titles;
};

class FakeStatusItem : public StatusItem
{
  public:
    StatusButton* button() override
    {
        ++buttonRequests;
        return hasButton ? &buttonImpl : nullptr;
    }
    void setMenu(std::shared_ptr<const Menu> menu) override { menus.push_back(std::move(menu)); }
    void setScrollHandler(std::function<void(int)> handler) override { scrollHandler = std::move(handler); }
    // Scrolls as the desktop would; nothing when no handler is set.
    void scroll(int notches)
    {
        if (scrollHandler)
            scrollHandler(notches);
    }
    std::function<void(int)> scrollHandler;
    void setPlayPauseHandler(std::function<void()> handler) override { playPauseHandler = std::move(handler); }
    // A middle click, as the desktop would send it; nothing when no handler is set.
    void middleClick()
    {
        if (playPauseHandler)
            playPauseHandler();
    }
    std::function<void()> playPauseHandler;
    void setMenuShownHandler(std::function<void(bool)> handler) override { menuShownHandler = std::move(handler); }
    // Shows or hides the menu as the desktop would.
    void showMenu(bool shown)
    {
        if (menuShownHandler)
            menuShownHandler(shown);
    }
    std::function<void(bool)> menuShownHandler;

    // The menu handed over last, or null.
    std::shared_ptr<const Menu> menu() const { return menus.empty() ? nullptr : menus.back(); }

    bool hasButton = true;
    FakeStatusButton buttonImpl;
    std::vector<std::shared_ptr<const Menu>> menus;
    int buttonRequests = 0;
};

class FakeStatusBar : public StatusBar
{
  public:
    std::shared_ptr<StatusItem> statusItem(double length) override
    {
        lengths.push_back(length);
        auto item = std::make_shared<FakeStatusItem>();
        item->hasButton = itemsHaveButton;
        items.push_back(item);
        return item;
    }

    bool itemsHaveButton = true;
    std::vector<double> lengths;
    std::vector<std::shared_ptr<FakeStatusItem>> items;
};

} // namespace wavlet::fakes
