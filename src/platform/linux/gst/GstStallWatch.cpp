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

} // namespace wavlet
