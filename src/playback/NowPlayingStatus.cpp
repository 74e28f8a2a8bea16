// SPDX-License-Identifier: GPL-3.0-or-later
#include "playback/NowPlayingStatus.h"

#include "playback/AudioPlayer.h"

namespace wavlet
{

void publishPlaybackState(AudioPlayer& player, std::shared_ptr<NowPlayingCenter> center)
{
    // The player keeps its observers: the reference cannot outlive it. Told of every change, not
    // only of those that move the state: the desktop's side drops what it shows already.
    player.addStateObserver([&player, center = std::move(center)] {
        if (const auto state = player.nowPlayingState())
            center->setPlaybackState(*state);
    });
}

} // namespace wavlet
