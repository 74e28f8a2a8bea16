#include "platform/linux/portal/SessionHotkeys.h"

#include "platform/linux/portal/PortalHotkeyService.h"
#include "platform/linux/x11/XcbHotkeyService.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace wavlet
{

namespace
{

bool verbose()
{
    const char* value = std::getenv("WAVLET_VERBOSE");
    return value && *value && std::strcmp(value, "0") != 0;
}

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
    const bool loud = verbose();
    if (isWaylandSession()) {
        auto portal = PortalHotkeyService::open([localizer](int digit) { return describe(localizer, digit); }, loud);
        if (portal) {
            if (loud)
                std::fputs("wavlet: hotkeys: through the desktop portal's global shortcuts\n", stderr);
            return portal;
        }
    }
    if (isSet("DISPLAY")) {
        if (auto x11 = XcbHotkeyService::open(nullptr, loud)) {
            if (loud)
                std::fputs("wavlet: hotkeys: through X key grabs\n", stderr);
            return x11;
        }
    }
    if (loud)
        std::fputs("wavlet: hotkeys: none in this session\n", stderr);
    return std::make_shared<NoHotkeyService>();
}

} // namespace wavlet
