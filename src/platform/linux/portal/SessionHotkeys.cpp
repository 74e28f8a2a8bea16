// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/SessionHotkeys.h"

#include "Diagnostics.h"
#include "platform/linux/portal/PortalHotkeyService.h"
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

// "Play the channel on hotkey %1", in the user's language when the table has it.
std::string describe(const std::shared_ptr<Localizer>& localizer, int digit)
{
    constexpr char kKey[] = "hotkey_shortcut_description";
    std::string text = localizer ? localizer->text(kKey) : std::string();
    if (text.empty() || text == kKey)
        text = "Play the channel on hotkey %1";
    const std::string number = std::to_string(digit);
    if (const auto at = text.find("%1"); at != std::string::npos)
        text.replace(at, 2, number);
    else
        text += " " + number;
    return text;
}

} // namespace

std::shared_ptr<HotkeyService> makeSessionHotkeyService(std::shared_ptr<Localizer> localizer)
{
    if (isWaylandSession()) {
        // The portal answers later; when it refuses, X key grabs take over where there is a display.
        auto fallback = []() -> std::unique_ptr<HotkeyService> {
            if (!isSet("DISPLAY"))
                return nullptr;
            return XcbHotkeyService::open(nullptr);
        };
        auto portal = PortalHotkeyService::open([localizer](int digit) { return describe(localizer, digit); },
                                                std::move(fallback));
        if (portal) {
            note("through the desktop portal's global shortcuts");
            return portal;
        }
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
