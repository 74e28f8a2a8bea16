// SPDX-License-Identifier: GPL-3.0-or-later
// Buffering: the demuxer runs low and fills again.
#include "gst/GstPlayerCore.h"

namespace wavlet
{

// Pauses the pipeline once buffering outlasts the audio already queued, and plays again at 100
// percent. Only a change between the two states acts, so 40 followed by 60 percent does nothing
// new.
void GstPlayerCore::onBuffering(int percent)
{
    const bool buffering = percent < 100;
    if (buffering != buffering_) {
        buffering_ = buffering;
        if (recovery_.playing() && !position_.resuming()) {
            if (buffering) {
                pauseWhenDrained();
            } else {
                drain_.stop();
                playbin_->setState(GST_STATE_PLAYING);
            }
        }
    }
}

void GstPlayerCore::pauseWhenDrained()
{
    const std::optional<std::int64_t> queued = playbin_->queuedAudio();
    const auto playOn =
        recovery_.playOnWhileBuffering(queued ? std::optional(std::chrono::nanoseconds(*queued)) : std::nullopt);
    if (!playOn) {
        drain_.stop();
        playbin_->setState(GST_STATE_PAUSED);
        return;
    }
    // Looks again after the delay instead of pausing outright, since the queue may have grown. The
    // weak pointer keeps a waiting timer from prolonging the player's life.
    drain_.start(unsigned(playOn->count()), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            if (self->playbin_ && self->buffering_ && self->recovery_.playing() && !self->position_.resuming())
                self->pauseWhenDrained();
    });
}

} // namespace wavlet
