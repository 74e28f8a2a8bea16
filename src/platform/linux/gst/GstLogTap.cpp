// SPDX-License-Identifier: GPL-3.0-or-later
#include "gst/GstLogTap.h"

#include "gst/Playbin.h"

#include <gst/gst.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace wavlet
{
namespace
{

std::mutex listenersMutex;
std::map<int, GstLogTap::Listener> listeners;
int nextListener = 1;
bool installed = false;

// On the thread that writes the line.
void onDebugLog(GstDebugCategory*, GstDebugLevel level, const gchar*, const gchar* function, gint, GObject* object,
                GstDebugMessage* message, gpointer)
{
    if (level != GST_LEVEL_DEBUG || !function)
        return;
    if (std::strcmp(function, "on_download_error") == 0) {
        std::lock_guard lock(listenersMutex);
        for (const auto& [id, listener] : listeners)
            listener.downloadFailed();
        return;
    }
    if (std::strcmp(function, "_session_send_cb") != 0 || !object || !GST_IS_OBJECT(object))
        return;
    const gchar* text = gst_debug_message_get(message);
    // "certificate" only: a handshake cut by a vanishing server also says TLS, and is transient.
    if (!text || !std::strstr(text, "certificate"))
        return;
    const std::uint64_t generation = Playbin::generationOf(GST_OBJECT(object));
    if (generation == 0)
        return;
    std::lock_guard lock(listenersMutex);
    for (const auto& [id, listener] : listeners)
        listener.certificateRejected(generation);
}

} // namespace

bool GstLogTap::fitsRunningVersion()
{
    guint major = 0, minor = 0, micro = 0, nano = 0;
    gst_version(&major, &minor, &micro, &nano);
    return major == 1 && minor == 22;
}

bool GstLogTap::install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (const char* debug = std::getenv("GST_DEBUG"); debug && *debug)
            return;
        if (!fitsRunningVersion())
            return;
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(onDebugLog, nullptr, nullptr);
        gst_debug_set_threshold_for_name("adaptivedemux2", GST_LEVEL_DEBUG);
        gst_debug_set_threshold_for_name("souphttpsrc", GST_LEVEL_DEBUG);
        gst_debug_set_active(TRUE);
        installed = true;
    });
    return installed;
}

int GstLogTap::addListener(Listener listener)
{
    std::lock_guard lock(listenersMutex);
    const int id = nextListener++;
    listeners.emplace(id, std::move(listener));
    return id;
}

void GstLogTap::removeListener(int id)
{
    std::lock_guard lock(listenersMutex);
    listeners.erase(id);
}

} // namespace wavlet
