// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Picks the hotkey service that works in the running desktop session.

#include "platform/HotkeyService.h"
#include "platform/Localizer.h"

#include <memory>

namespace wavlet
{

// For sessions without any way to reach global keys: every binding is refused, silently, and no
// slot is ever pressed.
class NoHotkeyService final : public HotkeyService
{
  public:
    // Linux keyboards label the key Alt, and its shortcuts are written Alt+1.
    std::string altKeyName() const override { return "Alt+"; }
    void setSlotPressed(std::function<void(int slot)>) override {}
    HotkeyBinding bind(int, HotkeyKey) override { return HotkeyBinding::Refused; }
};

// On a Wayland session, the desktop portal's GlobalShortcuts when it is offered (and, should it
// refuse the session or the shortcuts later, key grabs on the X display from then on); otherwise key
// grabs on the X display when there is one (under Xwayland these fire only while an X window
// has the focus); otherwise NoHotkeyService. Needs a running QCoreApplication. The localizer
// gives the shortcut descriptions a portal shows the user; it may be null (English then).
// WAVLET_VERBOSE=1 reports the choice and every refusal on stderr.
std::shared_ptr<HotkeyService> makeSessionHotkeyService(std::shared_ptr<Localizer> localizer);

} // namespace wavlet
