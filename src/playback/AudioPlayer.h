// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The player controller: plays the chosen channel, publishes Now Playing, answers remote commands.
// Main thread only, apart from the playlist fetch of each stream lookup.

#include "model/DRChannel.h"
#include "platform/Platform.h"
#include "playback/SleepTimer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wavlet
{

class AudioPlayer : public std::enable_shared_from_this<AudioPlayer>
{
  public:
    // Construction ends by registering the remote-command handlers, which hold the controller
    // weakly; that needs an owning pointer first, hence the factory.
    static std::shared_ptr<AudioPlayer> create(PlaybackServices services);

    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    const std::optional<DRChannel>& currentChannel() const { return currentChannel_; }
    bool isPlaying() const;

    // Everyone who follows the player (the menu, what is on air, ...) is told of each change of
    // its state, in the order they were added; the player's own (the desktop's Now Playing, the
    // sleep guard) come first, and no one else relies on the order. One added while the others are
    // being told hears from the next change on; one removed meanwhile is not told again.
    using ObserverId = std::uint64_t;
    ObserverId addStateObserver(std::function<void()> observer);
    // Those who follow the listening moment (what is on air) are told of each move of it asked of
    // the player, whoever asked (a skip, a seek, back to live); a move is no change of state.
    ObserverId addMoveObserver(std::function<void()> observer);
    void removeObserver(ObserverId id);
    // Counts the changes told so far, so that a view another observer reads can catch up with
    // the player before its own turn comes.
    std::uint64_t stateVersion() const { return stateVersion_; }

    // How the stream fares, as the current player reports it (through Player::onTrouble). A
    // report that changes it is told to the state observers; choosing a channel or resuming
    // clears it.
    using StreamTrouble = wavlet::StreamTrouble;
    void reportStreamTrouble(StreamTrouble trouble);
    // What the status item shows of playback: paused once paused until play or resume, whatever
    // the player's rate says while it is still being made.
    PlaybackCondition condition() const;

    void play(DRChannel channel);
    // What choosing a channel does, from the menu or a hotkey: another channel plays; the current
    // one pauses while it plays and resumes otherwise (also while it is still looked up).
    void playOrToggle(const DRChannel& channel);
    void pause();
    void resume();
    // Pauses and publishes the paused state, for the desktop's Stop command.
    void stop();
    void skip(double seconds);
    // The playback position of the current stream; none while no stream has started.
    std::optional<MediaTime> currentTime() const;
    // Moves to the time, clamped to the rewind window as a skip is, and lands there exactly.
    void seek(MediaTime to);
    // Back to the live edge where the player finds it when it carries the seek out: the window
    // read here may be seconds old by then.
    void seekToLiveEdge();
    void updateNowPlaying(const std::optional<std::string>& programName);

    // The listener's volume, 0 to 1 on the cubic scale (Player::setVolume), kept in the settings
    // and given to every new player. Out-of-range values are clamped; changing it never restarts
    // the stream.
    double volume() const { return volume_; }
    void setVolume(double volume);
    // Moves the volume by volumeStep per notch (negative: down), as a scroll on the icon does.
    void stepVolume(int notches);

    // Pauses as pause() does once the minutes have run, after fading the sound out over the last
    // SleepTimer::fadeDuration; the volume is then restored for the next play. Zero turns it off;
    // a new duration replaces the running timer; a pause by the listener cancels it.
    void startSleepTimer(int minutes);
    // The duration chosen, zero when off.
    int sleepTimerMinutes() const;
    // Whole minutes left, rounded up; zero when off.
    int sleepTimerMinutesLeft() const { return sleepTimer_.minutesLeft(); }

    // Whether the computer is kept from suspending while a channel plays (on by default; kept in
    // the settings).
    bool keepAwake() const { return keepAwake_; }
    void setKeepAwake(bool keepAwake);
    // What is on air beyond the programme: with a track, title and artist are the track's and
    // the programme becomes the album. Publishes the playback state as updateNowPlaying does.
    struct OnAirTrack
    {
        std::string title;
        std::string artist;
    };
    void updateNowPlaying(const std::optional<std::string>& programName, const std::optional<OnAirTrack>& track,
                          const std::string& artUrl);
    // True from play() or resume() until pause() or stop(), also while the stream is still looked up,
    // but not while the channel cannot play (until a retry or a new choice brings the sound back).
    bool playbackRequested() const { return wantsPlaying() && !cannotPlay(); }
    // The stream has failed for good: the listener asked for sound and none can come.
    bool cannotPlay() const;
    // What the desktop's Now Playing shows of it: none before the first play, pause or resume;
    // then paused after pause() or stop(), stopped while the channel cannot play, playing
    // otherwise (also after a resume() without a channel).
    std::optional<PlaybackState> nowPlayingState() const;
    // How far the play position lies behind the live edge of the rewind window; none without one.
    std::optional<double> secondsBehindLive() const;
    // How long after its broadcast the live edge is heard (PlayerItem::liveEdgeDelay); none when
    // not known.
    std::optional<double> liveEdgeDelay() const;
    // How far back from the live edge the rewind window reaches; none without one.
    std::optional<double> rewindWindowSeconds() const;

    static constexpr double skipInterval = 15;
    static constexpr double volumeStep = 0.05;
    static constexpr char volumeKey[] = "volume";
    static constexpr char lastChannelKey[] = "lastChannel";
    static constexpr char keepAwakeKey[] = "keepAwake";

  private:
    explicit AudioPlayer(PlaybackServices services);
    void setupRemoteCommands();
    // Off the main thread: the rewindable address for the channel, or none.
    static std::optional<std::string> resolveDVRURL(const DRChannel& channel, HttpClient& http);
    // Off the main thread: the address to play. The built-in lookup first; when its address is
    // gone (404, 410, a host that does not resolve), the same lookup on where the broadcaster
    // says the channel is now.
    static std::string lookUpStream(const DRChannel& channel, HttpClient& http, StreamDirectory* streams);
    void applyLookup(const DRChannel& channel, const std::string& address);
    void publishInfo(const std::optional<std::string>& programName, const std::optional<OnAirTrack>& track,
                     const std::string& artUrl);
    bool wantsPlaying() const { return currentChannel_ && asked_.value_or(false); }
    void seekWithinWindow(MediaTime target);
    void wireSleepTimer();
    void applyVolume();
    void stateChanged();
    enum class Observed
    {
        State,
        Moves
    };
    void tell(Observed what);

    PlaybackServices services_;
    std::unique_ptr<Player> player_;
    std::optional<DRChannel> currentChannel_;
    double volume_ = 1;
    // The sleep timer's fade scales what the player gets, never the listener's volume.
    double fade_ = 1;
    bool keepAwake_ = true;
    // The listener's last word, true for play() or resume(), false for pause(); none before the
    // first. With a channel, what the inhibitor follows: the player's rate rises only once the
    // stream is found, but the listener has asked for sound already.
    std::optional<bool> asked_;
    SleepTimer sleepTimer_;
    StreamTrouble trouble_ = StreamTrouble::None;
    struct Observer
    {
        ObserverId id;
        Observed what;
        std::function<void()> told;
    };
    std::vector<Observer> observers_;
    ObserverId nextObserverId_ = 1;
    std::uint64_t stateVersion_ = 0;
};

} // namespace wavlet
