// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps the computer awake exactly while the listener wants sound that can come, when the listener
// allows it (AudioPlayer::keepAwake): one of the player's state observers.

#include "platform/SleepInhibitor.h"

#include <memory>

namespace wavlet
{

class AudioPlayer;

// From the player's next change on, for as long as the player lives.
void guardSleep(AudioPlayer& player, std::shared_ptr<SleepInhibitor> inhibitor);

} // namespace wavlet
