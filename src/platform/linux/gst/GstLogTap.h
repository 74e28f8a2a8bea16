// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What GStreamer's HLS demuxer tells only in its debug log: segments that fail to download,
// certificates that are rejected, where each segment of a live stream starts on the demuxer's
// timeline, and each media playlist as it parsed it.
//
// hlsdemux2 (adaptivedemux2) answers a segment that fails on a live stream by asking again 10 ms
// later, for as long as the playlist still lists it: an origin answering 404 sees ~50 requests a
// second, and nothing reaches the bus. souphttpsrc turns a certificate it rejects into a bare flow
// error. The tap reads the debug lines that do tell ("on_download_error" in adaptivedemux2 and
// "_session_send_cb" in souphttpsrc), by the names of the functions that write them. hlsdemux2
// numbers its timeline from its own first playlist and reports neither segment numbers nor their
// times; "gst_hls_demux_stream_advance_fragment" writes both for each segment it reaches, and
// "gst_hls_media_playlist_dump" every segment of each playlist it read (number, place on its
// timeline, length, program date): the stream's timeline, whatever the seeking query says.
//
// It is installed wherever GStreamer runs; whether this GStreamer still writes those lines is
// known from what arrives (seenListing()), not from its version. Not installed when GST_DEBUG is
// set: someone debugging GStreamer gets its usual output.

#include "playback/StreamTimeline.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wavlet
{

class GstLogTap
{
  public:
    struct Listing
    {
        std::string uri;
        std::string firstSegmentUri;
        std::vector<StreamTimeline::Segment> segments;
    };

    // Called on a GStreamer thread: they must only hand the news on.
    struct Listener
    {
        // Some demuxer of the process failed a download. The line names the demuxer's stream
        // object, which has no parent, so the pipeline it belongs to is not known.
        std::function<void()> downloadFailed;
        // A source rejected a certificate, inside the pipeline of this generation.
        std::function<void(std::uint64_t generation)> certificateRejected;
        // Some HLS demuxer of the process reached a segment: its media sequence number, its
        // start on that demuxer's timeline, its address (which tells whose it is).
        std::function<void(std::int64_t sequence, std::int64_t start, const std::string& uri)> segmentReached;
        // Some HLS demuxer of the process read a media playlist (its address, its segments with
        // their times on that demuxer's timeline, the first segment's address).
        std::function<void(const Listing&)> playlistListed;
    };

    // Reads the lines of one thread's playlist dumps, one at a time; a listing once the last
    // segment's address has come. A dump with a segment not yet placed on the timeline (the
    // parser's own, before it is tied to the last playlist) or a line that does not parse gives
    // none.
    class DumpReader
    {
      public:
        std::optional<Listing> line(std::string_view text);

      private:
        Listing listing_;
        long expected_ = -1;
        bool broken_ = true;
    };

    struct SegmentLine
    {
        std::int64_t sequence;
        std::int64_t start; // nanoseconds
        std::string uri;
    };
    // hlsdemux2's "Current segment sn:16 stream_time:+0:00:16.000004000 uri:https://…" (or
    // "Advanced to segment …"); none for any other line, or one that does not parse.
    static std::optional<SegmentLine> parseSegmentLine(const char* text);

    // Once per process, after gst_init(); later calls do nothing. False when not installed.
    static bool install();
    // Any thread. The listener hears nothing once removed.
    static int addListener(Listener listener);
    static void removeListener(int id);

    // Whether any playlist or segment line has been read in this process: the self-check that
    // tells whether this GStreamer still writes what the tap knows.
    static bool seenListing();
    static bool seenSegment();
};

} // namespace wavlet
