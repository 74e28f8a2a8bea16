// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// System-wide hotkeys on an X server: passive key grabs on every screen's root window, on a
// connection of their own that the Qt event loop watches.

#include "platform/HotkeyService.h"

#include <memory>

namespace wavlet
{

class XcbHotkeyService final : public HotkeyService
{
  public:
    // Linux keyboards label the key Alt, and its shortcuts are written Alt+1.
    std::string altKeyName() const override { return "Alt+"; }
    // Connects to displayName (null: $DISPLAY). Null when no X server answers. Needs a running
    // QCoreApplication; presses reach the slot-pressed callback from its event loop on the calling
    // thread. Grabs that the server refused are reported in the wavlet.hotkeys log.
    static std::unique_ptr<XcbHotkeyService> open(const char* displayName);
    ~XcbHotkeyService() override;

    void setSlotPressed(std::function<void(int slot)> slotPressed) override;
    // Top-row keys 1 to 5 with any of Alt, Shift and Control. Grabs the key with and without
    // NumLock and CapsLock: Bound only when the server granted every one of those grabs on every
    // screen, Taken when another client holds any of them.
    HotkeyBinding bind(int slot, HotkeyKey key) override;

    struct Impl;

  private:
    explicit XcbHotkeyService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace wavlet
