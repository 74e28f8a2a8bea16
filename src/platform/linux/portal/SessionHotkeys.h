// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Picks the hotkey service that works in the running desktop session.

#include "platform/HotkeyService.h"
#include "platform/Localizer.h"

#include <functional>
#include <memory>
#include <string>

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

struct SessionHotkeyOptions
{
    // The shortcut descriptions a portal shows and the names of GNOME entries, in the
    // listener's language; may be null (English then).
    std::shared_ptr<Localizer> localizer;
    // The program GNOME's entries run with --hotkey N: this one, by absolute path.
    std::string program = {};
    // Called when Wavlet's entries are written into GNOME's custom shortcuts where there were none.
    std::function<void()> desktopShortcutsCreated = {};
    // Called when the portal's answer to binding the keys was no (the listener cancelled the
    // desktop's dialog): the X key grabs serve instead.
    std::function<void()> portalRefused = {};
};

// On a Wayland session, the desktop portal's GlobalShortcuts when it is offered (and, should it
// refuse the session or the shortcuts later, key grabs on the X display from then on); on GNOME
// without that portal (43 to 47), GNOME's own custom shortcuts, with key grabs on the X display
// kept for X11 windows; otherwise key grabs on the X display when there is one (under Xwayland
// these fire only while an X window has the focus); otherwise NoHotkeyService. Needs a running
// QCoreApplication. WAVLET_VERBOSE=1 reports the choice, why, and every refusal on stderr.
std::shared_ptr<HotkeyService> makeSessionHotkeyService(SessionHotkeyOptions options);

} // namespace wavlet
