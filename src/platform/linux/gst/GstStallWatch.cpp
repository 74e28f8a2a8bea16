// SPDX-License-Identifier: GPL-3.0-or-later
// The stall watch: the position polled while playing, for StreamRecovery to judge progress.
#include "gst/GstPlayerCore.h"

#include "Diagnostics.h"

namespace wavlet
{
namespace
{

// How often the position is polled while playing, for the stall watch.
constexpr std::chrono::milliseconds kWatchInterval{500};
// The tap's self-check, in watch intervals of playing.
constexpr int kTapCheckTicks = 10;

} // namespace

void GstPlayerCore::startWatch()
{
    watchdog_.startRepeating(unsigned(kWatchInterval.count()), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->watch();
    });
}

void GstPlayerCore::watch()
{
    if (!playbin_)
        return;
    checkTap();
    const unsigned failures = recovery_.failures();
    const RecoveryDecision decision = recovery_.position(position_.progress(playbin_->position()));
    if (failures > 0 && recovery_.failures() == 0)
        note("gst: stable again; back-off reset");
    if (decision.action != RecoveryDecision::Action::None)
        note("gst: no progress");
    else if (recovery_.hasStream() && recovery_.progressed())
        setTrouble(StreamTrouble::None); // on air again
    apply(decision);
}

// Once per process, after some seconds of playing: whether this GStreamer writes the lines the
// log tap reads decides where the window comes from, and --verbose says which.
void GstPlayerCore::checkTap()
{
    static bool checked = false;
    if (checked || !recovery_.playing() || ++tapTicks_ < kTapCheckTicks)
        return;
    checked = true;
    if (GstLogTap::seenListing())
        note("gst: the log tap reads the demuxer's playlists: the window follows them");
    else
        note("gst: the log tap read no playlist in %d s: the window is the demuxer's own, which may stop moving",
             int(kTapCheckTicks * kWatchInterval.count() / 1000));
    if (!GstLogTap::seenSegment())
        note("gst: the log tap read no segment line: a resume is tied by the live edges only");
}

} // namespace wavlet
