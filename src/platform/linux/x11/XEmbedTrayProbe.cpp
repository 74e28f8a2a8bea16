// SPDX-License-Identifier: GPL-3.0-or-later
#include "x11/XEmbedTrayProbe.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace wavlet
{

// Asks the X server in two blocking round trips, first for the tray selection's atom and then for
// that selection's owner; a failure at any step counts as no tray.
bool xembedTrayOnDisplay(const char* displayName)
{
    const char* display = displayName ? displayName : std::getenv("DISPLAY");
    // An empty displayName ends here too; only a null one falls back to DISPLAY.
    if (!display || !*display)
        return false;
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(xcb_connect(display, nullptr),
                                                                                    xcb_disconnect);
    // xcb_connect reports failure through an error state, not null, and even a failed connection
    // needs xcb_disconnect.
    if (xcb_connection_has_error(connection.get()))
        return false;
    // Multi-screen X (one screen per monitor) is rare today; the tray lives on the first.
    static const char name[] = "_NET_SYSTEM_TRAY_S0";
    // The 1 is only_if_exists: probing must not create the atom. The length, 19, leaves out the
    // terminating NUL.
    const std::unique_ptr<xcb_intern_atom_reply_t, void (*)(void*)> atom(
        xcb_intern_atom_reply(connection.get(), xcb_intern_atom(connection.get(), 1, sizeof(name) - 1, name), nullptr),
        std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, void (*)(void*)> owner(
        xcb_get_selection_owner_reply(connection.get(), xcb_get_selection_owner(connection.get(), atom->atom), nullptr),
        std::free);
    // An atom outlives the tray that named it, so only a current owner proves one is running.
    return owner && owner->owner != XCB_WINDOW_NONE;
}

} // namespace wavlet
