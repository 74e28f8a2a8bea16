// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What GStreamer 1.22 tells only in its debug log: segments that fail to download,
// certificates that are rejected, and where each segment of a live stream starts on the
// demuxer's timeline.
//
// hlsdemux2 (adaptivedemux2) answers a segment that fails on a live stream by asking again 10 ms
// later, for as long as the playlist still lists it: an origin answering 404 sees ~50 requests a
// second, and nothing reaches the bus. souphttpsrc turns a certificate it rejects into a bare flow
// error. The tap reads the two debug lines that do tell ("on_download_error" in adaptivedemux2 and
// "_session_send_cb" in souphttpsrc), by the names of the functions that write them. hlsdemux2
// numbers its timeline from its own first playlist and reports neither segment numbers nor their
// times; "gst_hls_demux_stream_advance_fragment" writes both for each segment it reaches, which
// ties two pipelines of one stream together exactly (a resume after a release). Those names
// belong to GStreamer 1.22 (Debian 12), so the tap is installed on 1.22 only; elsewhere failed
// downloads end as stalls (6 s) and rejected certificates as transient faults, retried with
// back-off. Nor is it installed when GST_DEBUG is set: someone debugging GStreamer gets its usual
// output.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace wavlet
{

class GstLogTap
{
  public:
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

    // Whether the running GStreamer writes the lines the tap reads.
    static bool fitsRunningVersion();
};

} // namespace wavlet
