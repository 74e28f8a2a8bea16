// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What is on air on the current channel, at the moment the listener hears: asks the broadcaster
// while a channel plays (and never while paused), picks the programme and the track at the
// listening moment, and shows them in Now Playing, the menu's first line, the tooltip and, when
// switched on, a notification on each new track. Main thread only.

#include "onair/ListeningSection.h"
#include "onair/OnAirData.h"
#include "onair/RequestSchedule.h"
#include "platform/Platform.h"
#include "playback/AudioPlayer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wavlet
{

inline constexpr char kTrackNotificationsKey[] = "trackNotifications";

class NowOnAir : public MenuTarget, public std::enable_shared_from_this<NowOnAir>
{
  public:
    static std::shared_ptr<NowOnAir> create(std::shared_ptr<AudioPlayer> audioPlayer, OnAirServices services,
                                            std::shared_ptr<SettingsStore> settings,
                                            std::shared_ptr<Localizer> localizer);

    // Follows the player from here on, as one of its state observers: its changes and the moves
    // of the listening position, whoever asked for them.
    void attach();

    // Invoked when what is shown changes outside a player state change.
    std::function<void()> onChange;

    // What is read here is always of the player's present state, also when the reader is told of
    // a change before this is (see catchUp).
    // The menu's first line, or empty while nothing is known.
    std::string line();
    // Channel, programme and track, one a line; empty without a channel.
    std::string toolTip();
    // The line and a separator, or nothing.
    std::vector<MenuItem> menuHead();
    // Recently Played, Play From the Start and Back to Live, or nothing while no channel is
    // current or nothing is known of it.
    std::vector<MenuItem> listeningSection();
    // The host shows or hides the menu: while shown, the listening section is kept current.
    void menuShown(bool shown);
    // The switch for notifications on a new track.
    MenuItem notificationsItem();
    bool notificationsEnabled() const;

    void performAction(MenuAction action, const MenuItem& sender) override;

    // For the owner's tests and the adapters: re-reads the player and the time.
    void playerChanged();

  private:
    NowOnAir(std::shared_ptr<AudioPlayer> audioPlayer, OnAirServices services, std::shared_ptr<SettingsStore> settings,
             std::shared_ptr<Localizer> localizer);
    bool active() const;
    // Takes in a change of the player not yet seen; nothing when none is missed.
    void catchUp();
    void pump(bool announce);
    void requestChannels();
    void requestProgrammes();
    void requestTracks();
    void requestLogo();
    void findChannel();
    bool refresh(UnixMillis now);
    void arm(UnixMillis now);
    ListeningState listeningState(UnixMillis now) const;
    UnixMillis liveEdgeMoment(UnixMillis now) const;
    void playFrom(std::optional<UnixMillis> moment);
    void tick();
    void followPause();

    std::shared_ptr<AudioPlayer> audioPlayer_;
    OnAirServices services_;
    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<Localizer> localizer_;
    RequestSchedule schedule_;

    std::string channelId_;   // Wavlet's id of the channel the state below belongs to
    unsigned generation_ = 0; // counts channel changes: answers for an older one are dropped
    std::optional<std::vector<OnAirChannel>> channels_;
    std::optional<OnAirChannel> drChannel_;
    std::vector<Programme> programmes_;
    std::vector<Track> tracks_;
    bool logoAsked_ = false;
    std::string artUrl_;

    std::optional<std::string> shownProgramme_;
    std::optional<TrackShown> shownTrack_;
    std::string shownArt_;
    std::optional<TrackShown> notified_;

    std::string recentlyPlayedText_; // what Copy List copies: the list as last shown
    bool menuShown_ = false;
    std::string shownSection_; // the listening section as last shown, entry by entry
    std::optional<AudioPlayer::ObserverId> observer_;
    std::uint64_t seenPlayerVersion_ = 0;
    std::optional<Scheduler::TimerId> tick_;
    int ticksLeft_ = 0;
    std::optional<Scheduler::TimerId> pausedTick_;
    std::string pausedToolTip_; // the tooltip when the paused beat last looked
};

} // namespace wavlet
