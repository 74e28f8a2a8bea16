// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the keys in the positions of 1 to 5 type on the user's keyboard layout. The shortcuts
// portal binds a key by what it types, not by where it sits, so asking it for Alt+1 on AZERTY
// would give Alt+Shift+&; asking for Alt+ampersand gives the same key as X11's grabs.

#include <array>
#include <optional>
#include <string>

namespace wavlet
{

struct KeyboardLayout
{
    std::string layout;  // an XKB layout, e.g. "fr"
    std::string variant; // may be empty
};

// Where the session's layout is written down, in the order they are read.
struct KeyboardLayoutSources
{
    // KDE Plasma's keyboard settings ($XDG_CONFIG_HOME/kxkbrc), read when Plasma's own layouts
    // are on.
    std::string kdeSettingsFile;
    // The system's layout as the installer and localectl write it.
    std::string systemFile = "/etc/default/keyboard";

    // The files of the running session: kxkbrc in the user's config folder.
    static KeyboardLayoutSources forSession();
};

// XKB_DEFAULT_LAYOUT (which Wayland compositors and xkbcommon honour) first, then the files in
// order; the first layout of a list. None when nothing names one.
std::optional<KeyboardLayout> keyboardLayout(const KeyboardLayoutSources& sources);

// The XKB key names the five keys type without modifiers ("1" on QWERTY, "ampersand" on French
// AZERTY). A key whose layout cannot be compiled, or that types no named key, keeps its digit.
std::array<std::string, 5> topRowKeyNames(const std::optional<KeyboardLayout>& layout);

} // namespace wavlet
