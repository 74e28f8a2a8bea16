// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// System-wide hotkeys through the XDG desktop portal's GlobalShortcuts interface, for Wayland
// sessions, where no client may grab keys.

#include "platform/HotkeyService.h"

#include <functional>
#include <memory>
#include <string>

namespace wavlet
{

class PortalHotkeyService final : public HotkeyService
{
  public:
    // Linux keyboards label the key Alt, and its shortcuts are written Alt+1.
    std::string altKeyName() const override { return "Alt+"; }
    // The user-visible description of the shortcut on the key with this digit (1 to 5).
    using Describe = std::function<std::string(int digit)>;

    // What serves the hotkeys when the portal refuses them; may give null (no hotkeys then).
    using Fallback = std::function<std::unique_ptr<HotkeyService>()>;

    // Null when the session bus has no desktop portal exporting GlobalShortcuts. Needs a running
    // QCoreApplication; presses reach the slot-pressed callback from its event loop on the calling
    // thread. Until the portal has bound the shortcuts (a desktop may ask the user first), a
    // fallback() holds the keys, and is let go once the portal has them. A portal that refuses the
    // session or the shortcuts (an error answer or a refusing response) leaves every binding
    // with the fallback and is not asked again; refused() is called when the portal's answer to
    // the binding was no (the user cancelled the desktop's dialog, say). The portal's answers
    // are reported in the wavlet.hotkeys log.
    // instead: after a refusal, a better route built around the fallback's grabs (GNOME's own
    // shortcuts); it takes them only when it can serve, and may be empty.
    using Instead = std::function<std::unique_ptr<HotkeyService>(std::unique_ptr<HotkeyService>& grabs)>;
    static std::unique_ptr<PortalHotkeyService> open(Describe describe, Fallback fallback,
                                                     std::function<void()> refused = {}, Instead instead = {});
    ~PortalHotkeyService() override;

    void setSlotPressed(std::function<void(int slot)> slotPressed) override;
    // Top-row keys 1 to 5 with any of Alt, Shift and Control. The portal binds all shortcuts of a
    // session in one request, answered later (the desktop may ask the user first), so bindings
    // made in one go are sent together from the event loop and each answers Pending; once the
    // portal has refused, the fallback's answer. A shortcut held down acts once: a repeated
    // Activated counts only after its Deactivated (or 250 ms after the last one, for portals
    // that send no Deactivated).
    HotkeyBinding bind(int slot, HotkeyKey key) override;
    // Kept, and passed on to the route that took over after a refusal.
    void setSlotChannels(const std::vector<std::string>& names) override;
    bool keepsDesktopShortcuts() const override;
    void setDesktopShortcutsEnabled(bool enabled) override;

    class Session;

  private:
    explicit PortalHotkeyService(std::unique_ptr<Session> session);
    std::unique_ptr<Session> session_;
};

} // namespace wavlet
