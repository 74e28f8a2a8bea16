// SPDX-License-Identifier: GPL-3.0-or-later
// The playback host's diagnostics: GLib's structured log, the domain as GLIB_DOMAIN, written to
// stderr as "<domain>: <message>" when WAVLET_VERBOSE is set (the app passes its --verbose on
// through the environment). Messages of other domains keep GLib's own writer.
#include "Diagnostics.h"

#include "DiagnosticsText.h"

#include <glib.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace wavlet
{
namespace
{

bool switchedOn()
{
    const char* value = std::getenv("WAVLET_VERBOSE");
    return value && *value && std::strcmp(value, "0") != 0;
}

GLogWriterOutput writer(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data)
{
    const char* domain = nullptr;
    const char* message = nullptr;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = static_cast<const char*>(fields[i].value);
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
            message = static_cast<const char*>(fields[i].value);
    }
    if (!domain || std::strncmp(domain, "wavlet", 6) != 0 || (level & G_LOG_LEVEL_DEBUG) == 0)
        return g_log_writer_default(level, fields, count, data);
    // One write per line, so lines of the app and its playback host do not interleave.
    const std::string line = escapeControls(message ? message : "");
    std::fprintf(stderr, "%s: %s\n", domain, line.c_str());
    return G_LOG_WRITER_HANDLED;
}

} // namespace

bool verboseIn(const char*)
{
    return switchedOn();
}

void noteIn(const char* domain, const char* format, ...)
{
    if (!switchedOn())
        return;
    // GLib takes one writer per process, set before anything logs through it.
    static std::once_flag installed;
    std::call_once(installed, [] { g_log_set_writer_func(writer, nullptr, nullptr); });
    std::va_list args;
    va_start(args, format);
    gchar* line = g_strdup_vprintf(format, args);
    va_end(args);
    g_log_structured(domain, G_LOG_LEVEL_DEBUG, "MESSAGE", "%s", line);
    g_free(line);
}

} // namespace wavlet
