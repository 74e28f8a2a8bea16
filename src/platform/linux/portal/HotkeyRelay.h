// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Presses of a hotkey that come from outside the hotkey service (`wavlet --hotkey N` over the
// bus, a desktop's shortcut running it) reach the slots the same way as the service's own.

#include "platform/HotkeyService.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace wavlet
{

class HotkeyRelay final : public HotkeyService
{
  public:
    // post runs a function later on the main loop. Presses made before the core listens wait
    // for it, and are passed on after the call that set the listener has returned (the core
    // gives the slots their channels right after).
    HotkeyRelay(std::shared_ptr<HotkeyService> inner, std::function<void(std::function<void()>)> post)
        : inner_(std::move(inner)), post_(std::move(post))
    {
    }

    // A press of the slot, on the main thread.
    void press(int slot)
    {
        if (slotPressed_) {
            slotPressed_(slot);
            return;
        }
        waiting_.push_back(slot);
    }

    void setSlotPressed(std::function<void(int slot)> slotPressed) override
    {
        slotPressed_ = slotPressed;
        inner_->setSlotPressed(std::move(slotPressed));
        if (waiting_.empty() || !slotPressed_)
            return;
        post_([this, waiting = std::exchange(waiting_, {})] {
            for (int slot : waiting)
                press(slot);
        });
    }
    HotkeyBinding bind(int slot, HotkeyKey key) override { return inner_->bind(slot, key); }
    std::string altKeyName() const override { return inner_->altKeyName(); }
    void setSlotChannels(const std::vector<std::string>& names) override { inner_->setSlotChannels(names); }
    bool keepsDesktopShortcuts() const override { return inner_->keepsDesktopShortcuts(); }
    void setDesktopShortcutsEnabled(bool enabled) override { inner_->setDesktopShortcutsEnabled(enabled); }

  private:
    std::shared_ptr<HotkeyService> inner_;
    std::function<void(std::function<void()>)> post_;
    std::function<void(int slot)> slotPressed_;
    std::vector<int> waiting_;
};

} // namespace wavlet
