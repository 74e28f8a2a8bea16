// SPDX-License-Identifier: GPL-3.0-or-later
#include "playback/SleepGuard.h"

#include "playback/AudioPlayer.h"

namespace wavlet
{

void guardSleep(AudioPlayer& player, std::shared_ptr<SleepInhibitor> inhibitor)
{
    // The player keeps its observers: the reference cannot outlive it.
    player.addStateObserver([&player, inhibitor = std::move(inhibitor)] {
        inhibitor->setInhibited(player.keepAwake() && player.playbackRequested());
    });
}

} // namespace wavlet
