// SPDX-License-Identifier: GPL-3.0-or-later
#include "gst/GstLogTap.h"

#include "gst/Playbin.h"

#include <gst/gst.h>

#include <atomic>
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

// Receives GStreamer's debug lines, picks them by the name of the function that wrote them, parses
// them and passes the result to the registered listeners. install() hooks onDebugLog() in, which
// runs on whichever thread logs. Listeners are called with listenersMutex held, so they must be
// quick and must not add or remove listeners themselves. A segment line stands alone, while a
// playlist dump spans many lines and is gathered by a DumpReader of its own for each thread.
std::mutex listenersMutex;
std::map<int, GstLogTap::Listener> listeners;
int nextListener = 1;
bool installed = false;
std::atomic<bool> sawListing{false};
std::atomic<bool> sawSegment{false};

// "<sign?><h>:<mm>:<ss>.<nine digits>" as GST_TIME_FORMAT and GST_STIME_FORMAT write it, then
// `after` (or the end of the text when it is 0); nanoseconds. An invalid time ("99:99:…") is none.
std::optional<std::int64_t> clockTime(const char*& p, bool sign, char after)
{
    bool negative = false;
    if (sign) {
        if (*p != '+' && *p != '-')
            return std::nullopt;
        negative = *p++ == '-';
    }
    // Exactly `count` digits (any number up to 7 when 0), then `next`.
    auto field = [&p](int count, char next) -> std::optional<std::int64_t> {
        std::int64_t value = 0;
        int n = 0;
        // Hours have no fixed width: with eight digits the loop stops after seven, the next
        // character is not a colon, and the field fails.
        for (; std::isdigit(static_cast<unsigned char>(*p)) && (count ? n < count : n < 7); ++p, ++n)
            value = value * 10 + (*p - '0');
        if (n == 0 || (count && n != count) || *p != next)
            return std::nullopt;
        // Steps past the separator so that the next field starts on its first digit, but never
        // past the end of the text.
        if (next)
            ++p;
        return value;
    };
    const auto hours = field(0, ':');
    const auto minutes = field(2, ':');
    const auto seconds = field(2, '.');
    const auto fraction = field(9, after);
    // Hours whose nanoseconds would not fit in 64 bits are no time a demuxer reached.
    constexpr std::int64_t kNanosecondsPerHour = 3'600'000'000'000;
    // 64 bits hold 2562047 whole hours; one fewer leaves room for the minutes, seconds and
    // fraction added below.
    constexpr std::int64_t kMaxHours = std::numeric_limits<std::int64_t>::max() / kNanosecondsPerHour - 1;
    if (!hours || !minutes || !seconds || !fraction || *hours > kMaxHours || *minutes > 59 || *seconds > 59)
        return std::nullopt;
    // "+0:00:16.000004000" gives 16 * 1'000'000'000 + 4'000 = 16'000'004'000.
    const std::int64_t t = ((*hours * 60 + *minutes) * 60 + *seconds) * 1'000'000'000 + *fraction;
    return negative ? -t : t;
}

// A whole number at p, then `after`.
std::optional<std::int64_t> wholeNumber(const char*& p, char after)
{
    // strtoll() would skip leading blanks and accept a sign; asking for a digit first rules both
    // out.
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return std::nullopt;
    char* end = nullptr;
    // strtoll() reports overflow through errno but does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    const long long n = std::strtoll(p, &end, 10);
    if (end == p || errno != 0 || *end != after)
        return std::nullopt;
    // Left on `after`, not past it, unlike clockTime().
    p = end;
    return n;
}

// Each demuxer dumps its playlists from its own thread, line by line.
thread_local GstLogTap::DumpReader dumpReader;

// On the thread that writes the line.
void onDebugLog(GstDebugCategory*, GstDebugLevel level, const gchar*, const gchar* function, gint, GObject* object,
                GstDebugMessage* message, gpointer)
{
    if (level != GST_LEVEL_DEBUG || !function)
        return;
    // Names are compared before gst_debug_message_get() is called, since that formats the text and
    // most lines are not wanted.
    if (std::strcmp(function, "on_download_error") == 0) {
        std::lock_guard lock(listenersMutex);
        // downloadFailed and certificateRejected are called without a check, so a listener must
        // set both; the other two may be left empty.
        for (const auto& [id, listener] : listeners)
            listener.downloadFailed();
        return;
    }
    if (std::strcmp(function, "gst_hls_media_playlist_dump") == 0) {
        const gchar* text = gst_debug_message_get(message);
        const auto listing = text ? dumpReader.line(text) : std::nullopt;
        if (!listing)
            return;
        sawListing = true;
        std::lock_guard lock(listenersMutex);
        for (const auto& [id, listener] : listeners)
            if (listener.playlistListed)
                listener.playlistListed(*listing);
        return;
    }
    if (std::strcmp(function, "gst_hls_demux_stream_advance_fragment") == 0) {
        const auto line = GstLogTap::parseSegmentLine(gst_debug_message_get(message));
        if (!line)
            return;
        sawSegment = true;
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
    // No sign, no blank: a media sequence number counts up from 0.
    const auto sequence = wholeNumber(p, ' ');
    // p still stands on the space after the number, so the 13 characters compared include it.
    if (!sequence || std::strncmp(p, " stream_time:", 13) != 0)
        return std::nullopt;
    out.sequence = *sequence;
    p += 13;
    const auto start = clockTime(p, true, ' ');
    if (!start)
        return std::nullopt;
    out.start = *start;
    --p; // back on the space before "uri:"
    if (std::strncmp(p, " uri:", 5) != 0)
        return std::nullopt;
    out.uri = p + 5;
    return out;
}

std::optional<GstLogTap::Listing> GstLogTap::DumpReader::line(std::string_view text)
{
    // The header opens a dump: "uri              : <playlist>".
    if (text.starts_with("uri ")) {
        const auto colon = text.find(": ");
        // A new header drops whatever an unfinished dump left behind.
        listing_ = Listing{};
        expected_ = -1;
        broken_ = colon == std::string_view::npos;
        if (!broken_)
            listing_.uri = std::string(text.substr(colon + 2));
        return std::nullopt;
    }
    // True before the first header, after a failure and after a finished listing: lines are then
    // ignored until the next header.
    if (broken_)
        return std::nullopt;
    const std::string line(text); // for the C parsers: a terminated copy
    const char* p = line.c_str();
    auto fail = [this] {
        broken_ = true;
        return std::nullopt;
    };
    if (text.starts_with("Segments : ")) {
        p += 11;
        const auto n = wholeNumber(p, '\0');
        // A playlist without segments yields no listing.
        if (!n || *n <= 0)
            return fail();
        expected_ = long(*n);
        // The count is only text from the log, so the memory set aside for it is capped; a longer
        // list still grows as needed.
        listing_.segments.reserve(std::size_t(std::min<std::int64_t>(*n, 65536)));
        return std::nullopt;
    }
    if (expected_ < 0)
        return std::nullopt; // the header's other lines
    auto& segments = listing_.segments;
    if (text.starts_with("  sequence:")) {
        p += 11;
        const auto sequence = wholeNumber(p, ' ');
        // More segments than announced make the whole dump void.
        if (!sequence || long(segments.size()) >= expected_)
            return fail();
        segments.push_back({*sequence, 0, 0, std::nullopt});
        // Neither place nor length yet: both must come before the address.
        segments.back().start = std::numeric_limits<std::int64_t>::min();
        return std::nullopt;
    }
    if (segments.empty())
        return std::nullopt;
    StreamTimeline::Segment& segment = segments.back();
    if (text.starts_with("    stream_time : ")) {
        p += 18;
        const auto start = clockTime(p, true, '\0');
        if (!start)
            return fail(); // not yet placed on the timeline
        segment.start = *start;
    } else if (text.starts_with("    duration    :  ")) {
        p += 19;
        const auto duration = clockTime(p, false, '\0');
        if (!duration)
            return fail();
        segment.duration = *duration;
    } else if (text.starts_with("    date/time    : ")) {
        // The date is optional, so nothing here fails the dump.
        segment.date = parseProgramDate(text.substr(19));
    } else if (text.starts_with("    uri         : ")) {
        // The address closes a segment, so this is where a missing start or length shows.
        if (segment.start == std::numeric_limits<std::int64_t>::min() || segment.duration <= 0)
            return fail();
        if (segments.size() == 1) {
            // Keeps the address up to the first space, or all of it when there is none.
            const std::string_view rest = text.substr(18);
            listing_.firstSegmentUri = std::string(rest.substr(0, rest.find(' ')));
        }
        // With 3 segments announced, the third address completes the listing. It is moved out, so
        // broken_ has to block further lines until a header resets it.
        if (long(segments.size()) == expected_) {
            broken_ = true; // one listing per dump
            return std::move(listing_);
        }
    }
    return std::nullopt;
}

// The flag is atomic, so it can be read without the mutex while a demuxer thread sets it, and it
// stays true once set.
bool GstLogTap::seenListing()
{
    return sawListing;
}

bool GstLogTap::seenSegment()
{
    return sawSegment;
}

bool GstLogTap::install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // An empty GST_DEBUG counts as not set.
        if (const char* debug = std::getenv("GST_DEBUG"); debug && *debug)
            return;
        // Without this the lines enabled below would also go to GStreamer's default output.
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(onDebugLog, nullptr, nullptr);
        gst_debug_set_threshold_for_name("adaptivedemux2", GST_LEVEL_DEBUG);
        gst_debug_set_threshold_for_name("souphttpsrc", GST_LEVEL_DEBUG);
        gst_debug_set_threshold_for_name("hlsdemux2", GST_LEVEL_DEBUG);
        // The playlist parser's own category, which dumps each playlist.
        gst_debug_set_threshold_for_name("hlsng", GST_LEVEL_DEBUG);
        // Switched on last, when the log function and the thresholds are in place.
        gst_debug_set_active(TRUE);
        installed = true;
    });
    // call_once() makes other callers wait for the first, so the value is settled by now.
    return installed;
}

int GstLogTap::addListener(Listener listener)
{
    std::lock_guard lock(listenersMutex);
    // Counted under the lock and not reused, so an old id cannot remove a newer listener.
    const int id = nextListener++;
    listeners.emplace(id, std::move(listener));
    return id;
}

void GstLogTap::removeListener(int id)
{
    // Waits for a dispatch in progress, so no call into the listener is running once this returns.
    // An unknown id changes nothing.
    std::lock_guard lock(listenersMutex);
    listeners.erase(id);
}

} // namespace wavlet
