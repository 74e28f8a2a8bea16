// SPDX-License-Identifier: GPL-3.0-or-later
#include "gst/GstLogTap.h"

#include "gst/Playbin.h"

#include <gst/gst.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>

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
    if (std::strcmp(function, "gst_hls_demux_stream_advance_fragment") == 0) {
        const auto line = GstLogTap::parseSegmentLine(gst_debug_message_get(message));
        if (!line)
            return;
        std::lock_guard lock(listenersMutex);
        for (const auto& [id, listener] : listeners)
            if (listener.segmentReached)
                listener.segmentReached(line->sequence, line->start, line->uri);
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

std::optional<GstLogTap::SegmentLine> GstLogTap::parseSegmentLine(const char* text)
{
    if (!text)
        return std::nullopt;
    const std::string_view line(text);
    std::size_t at = 0;
    for (std::string_view prefix : {"Current segment sn:", "Advanced to segment sn:"})
        if (line.starts_with(prefix))
            at = prefix.size();
    if (at == 0)
        return std::nullopt;
    // sn:<number> stream_time:<sign><h>:<mm>:<ss>.<nine digits> uri:<address>
    SegmentLine out{};
    const char* p = text + at;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return std::nullopt; // no sign, no blank: a media sequence number counts up from 0
    char* end = nullptr;
    errno = 0;
    out.sequence = std::strtoll(p, &end, 10);
    if (end == p || errno != 0 || std::strncmp(end, " stream_time:", 13) != 0)
        return std::nullopt;
    p = end + 13;
    if (*p != '+' && *p != '-')
        return std::nullopt;
    const bool negative = *p++ == '-';
    // Exactly `count` digits (any number up to 7 when 0), then `after`.
    auto field = [&p](int count, char after) -> std::optional<std::int64_t> {
        std::int64_t value = 0;
        int n = 0;
        for (; std::isdigit(static_cast<unsigned char>(*p)) && (count ? n < count : n < 7); ++p, ++n)
            value = value * 10 + (*p - '0');
        if (n == 0 || (count && n != count) || *p != after)
            return std::nullopt;
        ++p;
        return value;
    };
    const auto hours = field(0, ':');
    const auto minutes = field(2, ':');
    const auto seconds = field(2, '.');
    const auto fraction = field(9, ' ');
    // Hours whose nanoseconds would not fit in 64 bits are no time a demuxer reached.
    constexpr std::int64_t kNanosecondsPerHour = 3'600'000'000'000;
    constexpr std::int64_t kMaxHours = std::numeric_limits<std::int64_t>::max() / kNanosecondsPerHour - 1;
    if (!hours || !minutes || !seconds || !fraction || *hours > kMaxHours || *minutes > 59 || *seconds > 59)
        return std::nullopt;
    const std::int64_t start = ((*hours * 60 + *minutes) * 60 + *seconds) * 1'000'000'000 + *fraction;
    out.start = negative ? -start : start;
    --p; // back on the space before "uri:"
    if (std::strncmp(p, " uri:", 5) != 0)
        return std::nullopt;
    out.uri = p + 5;
    return out;
}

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
        gst_debug_set_threshold_for_name("hlsdemux2", GST_LEVEL_DEBUG);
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
