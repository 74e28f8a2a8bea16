// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's one status (tray) item. The core says what it shows (the channel's name,
// what playback does, a longer description); the desktop draws the picture, the flag and the
// antenna with what playback does drawn over them, once for each condition.

#include "platform/MenuModel.h"

#include <functional>
#include <memory>
#include <string>

namespace wavlet
{

// What playback is doing, for the desktop to show over the picture: nothing is drawn over it
// while idle or playing.
enum class PlaybackCondition
{
    Idle, // no current channel
    Playing,
    Paused,
    Reconnecting, // the stream failed and is being retried
    CannotPlay,   // the stream failed for good (a missing plugin, a rejected certificate)
};

class StatusButton
{
  public:
    virtual ~StatusButton() = default;
    // Shown beside the picture where the desktop shows labels; empty: the picture alone.
    virtual void setTitle(const std::string& title) = 0;
    virtual void setCondition(PlaybackCondition condition) = 0;
    // A longer description shown on hover, set after the title; by default the title serves.
    virtual void setToolTip(const std::string& toolTip) { (void)toolTip; }
};

class StatusItem
{
  public:
    virtual ~StatusItem() = default;
    // The item's button, or null; callers then skip every change of look.
    virtual StatusButton* button() = 0;
    // Replaces the previous menu; it opens when the item is clicked.
    virtual void setMenu(std::shared_ptr<const Menu> menu) = 0;
    // Called on the main thread for each scroll over the item, in notches (positive: up). An
    // item whose desktop sends no scroll events never calls it.
    virtual void setScrollHandler(std::function<void(int notches)> handler) { (void)handler; }
    // Called on the main thread when the user asks the item itself to pause or resume what plays
    // (a middle click, a notification's button); an item that offers no such way never calls it.
    virtual void setPlayPauseHandler(std::function<void()> handler) { (void)handler; }
    // Called on the main thread when the desktop shows the menu (true) and hides it (false), as
    // far as it tells; a desktop that tells nothing never calls it.
    virtual void setMenuShownHandler(std::function<void(bool shown)> handler) { (void)handler; }
};

inline constexpr double kVariableStatusItemLength = -1.0;

class StatusBar
{
  public:
    virtual ~StatusBar() = default;
    // Never null; the item stays shown while held.
    virtual std::shared_ptr<StatusItem> statusItem(double length) = 0;
};

} // namespace wavlet
