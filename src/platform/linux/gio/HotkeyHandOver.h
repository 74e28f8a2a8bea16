// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// `wavlet --hotkey N`: hands hotkey N to the Wavlet of the session over the session bus, before
// this process has made anything of its own (no Qt yet, no wait for a tray), so that a desktop
// shortcut running the command acts at once.

#include <string>

namespace wavlet
{

enum class HandOver
{
    Done,        // the running Wavlet took it
    NoneRunning, // no Wavlet owns the name and the bus started none: this process should start
    Failed,      // a Wavlet answered with an error, or not in time; the reason is in *error
};

// Calls org.freedesktop.Application.ActivateAction("play-hotkey", [<int32 hotkey>], {}) on
// dk.wavlet.Wavlet. The bus may start Wavlet for the name from its service file.
HandOver handHotkeyToRunning(int hotkey, int timeoutMilliseconds, std::string* error);

} // namespace wavlet
