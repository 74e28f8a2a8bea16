// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace wavlet
{

// Whether an XEmbed system tray (the owner of _NET_SYSTEM_TRAY_S0) is on the X display now,
// asked on a connection of its own that is closed again; false without an X server.
bool xembedTrayOnDisplay(const char* displayName = nullptr);

} // namespace wavlet
