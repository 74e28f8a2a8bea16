// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shows the desktop whether the player plays, is paused or cannot play
// (AudioPlayer::nowPlayingState): one of the player's state observers.

#include "platform/NowPlayingCenter.h"

#include <memory>

namespace wavlet
{

class AudioPlayer;

// From the player's next change on, for as long as the player lives.
void publishPlaybackState(AudioPlayer& player, std::shared_ptr<NowPlayingCenter> center);

} // namespace wavlet
