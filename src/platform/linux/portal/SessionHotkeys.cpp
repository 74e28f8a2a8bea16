// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/SessionHotkeys.h"

#include "Diagnostics.h"
#include "gio/GnomeCustomShortcuts.h"
#include "platform/linux/portal/PortalHotkeyService.h"
#include "platform/linux/portal/TopRowKeys.h"
#include "platform/linux/x11/XcbHotkeyService.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace wavlet
{

namespace
{

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

bool isWaylandSession()
{
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (type && std::strcmp(type, "wayland") == 0) || isSet("WAYLAND_DISPLAY");
}

// GNOME, GNOME Classic, Ubuntu's GNOME ("ubuntu:GNOME"): XDG_CURRENT_DESKTOP names it among others.
bool isGnomeSession()
{
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktops)
        return false;
    const std::string list = std::string(":") + desktops + ":";
    return list.find(":GNOME:") != std::string::npos;
}

// The text under key with "%1" replaced by value, in the user's language when the table has it.
std::string localized(const std::shared_ptr<Localizer>& localizer, const char* key, const char* english,
                      const std::string& value)
{
    std::string text = localizer ? localizer->text(key) : std::string();
    if (text.empty() || text == key)
        text = english;
    if (const auto at = text.find("%1"); at != std::string::npos)
        text.replace(at, 2, value);
    else
        text += " " + value;
    return text;
}

// "Play the channel on hotkey %1".
std::string describe(const std::shared_ptr<Localizer>& localizer, int digit)
{
    return localized(localizer, "hotkey_shortcut_description", "Play the channel on hotkey %1", std::to_string(digit));
}

std::unique_ptr<HotkeyService> xGrabs()
{
    if (!isSet("DISPLAY"))
        return nullptr;
    return XcbHotkeyService::open(nullptr);
}

} // namespace

// GNOME's own custom shortcuts, with the grabs kept for X11 windows; null (the grabs left with
// the caller) where GSettings cannot serve them.
std::unique_ptr<HotkeyService> gnomeShortcuts(const SessionHotkeyOptions& options,
                                              std::unique_ptr<HotkeyService>& grabs)
{
    if (!GnomeCustomShortcuts::available())
        return nullptr;
    GnomeCustomShortcuts::Options gnome;
    gnome.program = options.program;
    gnome.entryName = [localizer = options.localizer](const std::string& channel) {
        return localized(localizer, "desktop_shortcut_name", "Wavlet: %1", channel);
    };
    gnome.keyNames = topRowKeyNames(keyboardLayout(KeyboardLayoutSources::forSession()));
    gnome.created = options.desktopShortcutsCreated;
    gnome.fallback = std::move(grabs);
    if (auto shortcuts = GnomeCustomShortcuts::open(std::move(gnome)))
        return shortcuts;
    return nullptr;
}

std::shared_ptr<HotkeyService> makeSessionHotkeyService(SessionHotkeyOptions options)
{
    const std::shared_ptr<Localizer>& localizer = options.localizer;
    if (isWaylandSession()) {
        // The portal answers later; when it refuses, X key grabs take over where there is a display.
        auto fallback = []() -> std::unique_ptr<HotkeyService> { return xGrabs(); };
        auto portal = PortalHotkeyService::open(
            [localizer](int digit) { return describe(localizer, digit); }, std::move(fallback), options.portalRefused,
            // A portal that refuses on GNOME (43's with another
            // desktop's backend) leaves GNOME's own shortcuts.
            isGnomeSession() ? PortalHotkeyService::Instead([options](std::unique_ptr<HotkeyService>& grabs) {
                return gnomeShortcuts(options, grabs);
            })
                             : PortalHotkeyService::Instead());
        if (portal) {
            note("through the desktop portal's global shortcuts");
            return portal;
        }
        if (isGnomeSession()) {
            std::unique_ptr<HotkeyService> grabs = xGrabs();
            const bool grabbing = bool(grabs);
            if (auto shortcuts = gnomeShortcuts(options, grabs)) {
                note("through GNOME's custom shortcuts, which gsd-media-keys runs whatever has the focus: a GNOME "
                     "Wayland session whose portal offers no global shortcuts%s",
                     grabbing ? "; X key grabs kept for X11 windows" : "");
                return shortcuts;
            }
        }
        note("no global shortcuts portal%s: X key grabs reach X11 windows only; bind `wavlet --hotkey N` in the "
             "compositor for the rest",
             isGnomeSession() ? " and GNOME's custom shortcuts cannot be written" : "");
    }
    if (isSet("DISPLAY")) {
        if (auto x11 = XcbHotkeyService::open(nullptr)) {
            note("through X key grabs");
            return x11;
        }
    }
    note("none in this session");
    return std::make_shared<NoHotkeyService>();
}

} // namespace wavlet
