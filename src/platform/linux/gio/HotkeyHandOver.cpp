// SPDX-License-Identifier: GPL-3.0-or-later
#include "gio/HotkeyHandOver.h"

#include "Diagnostics.h"

#include <gio/gio.h>

#include <cstring>
#include <memory>

namespace wavlet
{
namespace
{

// Makes one blocking D-Bus call that activates an action in the running Wavlet, and sorts the
// outcome into taken, nobody there, or failed. The two deleters let unique_ptr release the
// connection and the error on each return path. nobodyThere() tells the last two outcomes apart,
// and the caller's error string is written only for a failure.
struct ObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree
{
    void operator()(GError* error) const { g_error_free(error); }
};

// The bus's own answers for a name nobody owns and none can be started for.
bool nobodyThere(GError* error)
{
    // Needs the error as the bus call left it: the check for a remote name further down would find
    // nothing once that name had been stripped.
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return true;
    // A service file whose program did not start (Spawn.ExecFailed, Spawn.ChildExited, ...).
    char* remote = g_dbus_error_get_remote_error(error);
    // 33 is the length of the prefix, so any error name below "Spawn." matches. A null remote,
    // from an error raised locally, counts as no match.
    const bool spawn = remote && std::strncmp(remote, "org.freedesktop.DBus.Error.Spawn.", 33) == 0;
    g_free(remote);
    return spawn;
}

} // namespace

HandOver handHotkeyToRunning(int hotkey, int timeoutMilliseconds, std::string* error)
{
    GError* raw = nullptr;
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    std::unique_ptr<GError, ErrorFree> failure(raw);
    if (!bus) {
        note("no session bus: %s", failure ? failure->message : "");
        return HandOver::NoneRunning;
    }
    GVariantBuilder parameter;
    g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&parameter, "v", g_variant_new_int32(hotkey));
    GVariantBuilder platformData;
    g_variant_builder_init(&platformData, G_VARIANT_TYPE("a{sv}"));
    // g_variant_new() consumes both builders, and the call below takes over the floating tuple, so
    // none of them is freed here.
    GVariant* arguments = g_variant_new("(sava{sv})", "play-hotkey", &parameter, &platformData);
    raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), "dk.wavlet.Wavlet", "/dk/wavlet/Wavlet",
                                                  "org.freedesktop.Application", "ActivateAction", arguments, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, timeoutMilliseconds, nullptr, &raw);
    failure.reset(raw);
    if (reply) {
        g_variant_unref(reply);
        note("handed hotkey %d to the running Wavlet", hotkey);
        return HandOver::Done;
    }
    // Without a reply the call has set an error, so failure is not null from here on.
    if (nobodyThere(failure.get())) {
        note("no Wavlet runs to take hotkey %d: %s", hotkey, failure->message);
        return HandOver::NoneRunning;
    }
    if (error) {
        // The remote error's name is kept out of the message shown to the listener.
        g_dbus_error_strip_remote_error(failure.get());
        *error = failure->message;
    }
    return HandOver::Failed;
}

} // namespace wavlet
