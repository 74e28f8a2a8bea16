// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// System-wide hotkeys on an X server: passive key grabs on every screen's root window, on a
// connection of their own that the Qt event loop watches.

#include "platform/HotkeyService.h"

#include <memory>
#include <optional>

namespace wavlet
{

class XcbHotkeyService final : public HotkeyService
{
  public:
    // Linux keyboards label the key Alt, and its shortcuts are written Alt+1.
    std::string optionKeyName() const override { return "Alt+"; }
    // Connects to displayName (null: $DISPLAY). Null when no X server answers. Needs a running
    // QCoreApplication; presses reach the handler from its event loop on the calling thread.
    // Grabs that the server refused are reported in the wavlet.hotkeys log.
    static std::unique_ptr<XcbHotkeyService> open(const char* displayName);
    ~XcbHotkeyService() override;

    OSStatus installHandler(HotkeyEventHandler handler, void* userData) override;
    // keyCode: 18, 19, 20, 21 or 23 (the keys 1 to 5 by position); modifiers: any of the Option,
    // Shift and Control bits. Grabs the key with and without NumLock and CapsLock; succeeds only
    // when the server granted every one of those grabs on every screen.
    OSStatus registerHotkey(std::uint32_t keyCode, std::uint32_t modifiers, HotkeyId id,
                            std::optional<HotkeyRef>& ref) override;

    struct Impl;

  private:
    explicit XcbHotkeyService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace wavlet
