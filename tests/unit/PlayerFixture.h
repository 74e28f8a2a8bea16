// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A player controller wired to fakes, and the playlists its lookups find.

#include "fakes/FakePlatform.h"
#include "model/DRChannel.h"
#include "playback/AudioPlayer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace wavlet
{

class PlayerFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        player = AudioPlayer::create(fake.playback());
        player->addStateObserver([this] {
            ++stateChanges;
            eventsAtStateChange = fake.nowPlaying->events.size();
        });
    }

    static DRChannel channel(std::string_view id) { return *channelWithId(id); }

    // The address the lookup should choose for the channel, as its playlist offers it.
    static std::string rewindURL(const DRChannel& c)
    {
        return "https://" + std::string(streamHost()) + "/hls/live/2118698/" + std::string(c.id) +
               "/playlist-320000.m3u8";
    }
    // Scripts the channel's master playlist to offer its rewindable variant.
    void offerRewindable(const DRChannel& c)
    {
        fake.http->answer(c.masterURL(), "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=320000\nhttps://" +
                                             std::string(streamHost()) + "/hls/live/2118698/" + std::string(c.id) +
                                             "/playlist-320000.norewind.m3u8\n");
    }
    // Plays the channel and lets its lookup finish; answers the new player's state.
    std::shared_ptr<fakes::FakePlayerState> playToEnd(const DRChannel& c)
    {
        offerRewindable(c);
        player->play(c);
        fake.tasks->runNewest();
        return fake.players->last();
    }

    fakes::FakePlatform fake;
    std::shared_ptr<AudioPlayer> player;
    int stateChanges = 0;
    std::size_t eventsAtStateChange = 0;
};

} // namespace wavlet
