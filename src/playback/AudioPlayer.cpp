// SPDX-License-Identifier: GPL-3.0-or-later
#include "playback/AudioPlayer.h"

#include "playback/NowPlayingStatus.h"
#include "playback/PlaybackPosition.h"
#include "playback/SleepGuard.h"
#include "playback/StreamLookup.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace wavlet
{
namespace
{
// Plays one channel at a time. Choosing a channel pauses the current player, publishes the
// channel's name and looks the stream up in the background; the address comes back to the main
// thread, where applyLookup makes and starts the new player. What the listener asked for, the
// trouble the stream reports and the player's own rate are kept apart, and the status functions
// combine them. Changes of state are told through stateChanged, moves of the position through tell
// alone. The player gets the listener's volume times the sleep timer's fade, so a fade leaves the
// chosen volume untouched.
constexpr char kUnknownArtist[] = "ZU Viviv";
constexpr std::int64_t kSkipTimescale = 600;
} // namespace

std::shared_ptr<AudioPlayer> AudioPlayer::create(PlaybackServices services)
{
    // The constructor is private, which rules out make_shared. The shared pointer must exist
    // before setupRemoteCommands runs: until then weak_from_this is empty, and the handlers would
    // find no controller.
    std::shared_ptr<AudioPlayer> player(new AudioPlayer(std::move(services)));
    player->setupRemoteCommands();
    player->wireSleepTimer();
    // Added first, so that whoever hears of a change finds the desktop told already.
    publishPlaybackState(*player, player->services_.nowPlaying);
    guardSleep(*player, player->services_.inhibitor);
    return player;
}

// sleepTimer_ is built from services_, not from the moved-from parameter. This relies on services_
// being declared before it in the class, since members are initialised in that order.
AudioPlayer::AudioPlayer(PlaybackServices services) : services_(std::move(services)), sleepTimer_(services_.scheduler)
{
    // A value someone else wrote may be anything: a number out of range is clamped, anything
    // else leaves the default.
    if (const auto stored = services_.settings->valueForKey(volumeKey))
        if (const double* number = stored->number(); number && !std::isnan(*number))
            volume_ = std::clamp(*number, 0.0, 1.0);
    if (const auto stored = services_.settings->valueForKey(keepAwakeKey))
        if (const bool* flag = stored->flag())
            keepAwake_ = *flag;
    // setVolume publishes only changes, so the desktop is given the starting volume here. The
    // commands stay off until the first play() has a channel for them to act on.
    services_.nowPlaying->setVolume(volume_);
    services_.nowPlaying->setCommandsEnabled(false);
}

void AudioPlayer::wireSleepTimer()
{
    // The timer is a member: its callbacks cannot outlive the controller.
    sleepTimer_.onMinutesLeftChange = [this] { stateChanged(); };
    sleepTimer_.onFade = [this](double factor) {
        fade_ = factor;
        applyVolume();
    };
    // The pause comes before the fade is undone; the other way round the sound would jump back to
    // full volume just before stopping.
    sleepTimer_.onEnd = [this] {
        pause();
        fade_ = 1;
        applyVolume();
    };
}

AudioPlayer::ObserverId AudioPlayer::addStateObserver(std::function<void()> observer)
{
    // Both kinds of observer draw from one counter that only goes up, so removeObserver needs no
    // kind, and an old id cannot hit an observer added later.
    const ObserverId id = nextObserverId_++;
    observers_.push_back({id, Observed::State, std::move(observer)});
    return id;
}

AudioPlayer::ObserverId AudioPlayer::addMoveObserver(std::function<void()> observer)
{
    const ObserverId id = nextObserverId_++;
    observers_.push_back({id, Observed::Moves, std::move(observer)});
    return id;
}

void AudioPlayer::removeObserver(ObserverId id)
{
    // An unknown id removes nothing. Removal during a round of telling is allowed, because tell
    // walks its own copy of the list.
    std::erase_if(observers_, [id](const Observer& entry) { return entry.id == id; });
}

void AudioPlayer::stateChanged()
{
    // Raised before anyone is told, so that an observer comparing versions during its call already
    // sees the new number.
    ++stateVersion_;
    tell(Observed::State);
}

void AudioPlayer::tell(Observed what)
{
    // An observer may add or remove observers, or change the state again, while being told.
    const auto told = observers_;
    // If observer A changes the state during its call, the inner round runs to its end first.
    // Observer B is then told twice, and both times reads the newest state.
    for (const Observer& observer : told) {
        if (observer.what != what)
            continue;
        // Looked up by id, since positions may have shifted. If A removes B during its call, B is
        // still in the copy but no longer in observers_, and is skipped.
        const bool stillThere = std::any_of(observers_.begin(), observers_.end(),
                                            [id = observer.id](const Observer& entry) { return entry.id == id; });
        if (stillThere)
            observer.told();
    }
}

bool AudioPlayer::isPlaying() const
{
    // A player that gave up may still say it runs; choosing the channel then tries again.
    if (!player_ || cannotPlay())
        return false;
    const float rate = player_->rate();
    return !std::isnan(rate) && rate > 0;
}

void AudioPlayer::reportStreamTrouble(StreamTrouble trouble)
{
    // A player may repeat the same report; only a different one reaches the observers.
    if (trouble == trouble_)
        return;
    trouble_ = trouble;
    stateChanged();
}

bool AudioPlayer::cannotPlay() const
{
    return trouble_ == StreamTrouble::Failed;
}

std::optional<PlaybackState> AudioPlayer::nowPlayingState() const
{
    // What was asked is tested before the trouble, so a failed stream that the listener has paused
    // shows as Paused, not Stopped.
    if (!asked_)
        return std::nullopt;
    if (!*asked_)
        return PlaybackState::Paused;
    // A channel that cannot play is not playing, whatever the listener asked for.
    return cannotPlay() ? PlaybackState::Stopped : PlaybackState::Playing;
}

PlaybackCondition AudioPlayer::condition() const
{
    if (!currentChannel_)
        return PlaybackCondition::Idle;
    // Trouble counts only while sound is wanted: a paused channel whose stream is retrying reads
    // as Paused, not Reconnecting.
    if (!wantsPlaying())
        return PlaybackCondition::Paused;
    switch (trouble_) {
    case StreamTrouble::Retrying:
        return PlaybackCondition::Reconnecting;
    case StreamTrouble::Failed:
        return PlaybackCondition::CannotPlay;
    case StreamTrouble::None:
        break;
    }
    return PlaybackCondition::Playing;
}

// The channel is taken by value because the remote commands pass *currentChannel_ itself, which is
// assigned to below.
void AudioPlayer::play(DRChannel channel)
{
    if (player_)
        player_->pause();
    // Must be read before currentChannel_ is set. Playing the same channel again does not write
    // the setting again.
    const bool first = !currentChannel_;
    if (first || currentChannel_->id != channel.id)
        services_.settings->setValue(lastChannelKey, std::string(channel.id));
    currentChannel_ = channel;
    if (first)
        services_.nowPlaying->setCommandsEnabled(true);
    trouble_ = StreamTrouble::None;
    // Needs currentChannel_ to be set, as publishInfo reads its name. The former channel's
    // programme, track and art are cleared at once rather than after the lookup.
    publishInfo(std::nullopt, std::nullopt, {});
    // The channel, the trouble and the request are all in place before stateChanged, because
    // observers read them during the call.
    asked_ = true;
    stateChanged();

    // The task keeps the controller alive and works on its own copy of the channel.
    auto self = shared_from_this();
    services_.tasks->runInBackground([self, channel] {
        // lookUpStream is static and works only on what it is given; everything that touches
        // player_ waits for the main thread.
        std::string chosen = lookUpStream(channel, *self->services_.http, self->services_.streams.get());
        self->services_.tasks->runOnMainAndWait([self, channel, chosen] { self->applyLookup(channel, chosen); });
    });
}

void AudioPlayer::playOrToggle(const DRChannel& channel)
{
    if (!currentChannel_ || currentChannel_->id != channel.id)
        play(channel);
    else if (isPlaying())
        pause();
    else
        resume();
}

void AudioPlayer::applyLookup(const DRChannel& channel, const std::string& address)
{
    // The id is the only guard: a result for a channel that is no longer current is dropped.
    if (!currentChannel_ || currentChannel_->id != channel.id)
        return;
    player_ = services_.players->makePlayer(address);
    // With no player made, player_ is now empty: the position functions answer none, and skips and
    // seeks do nothing.
    if (!player_)
        return;
    // Only the current player speaks for the stream; one replaced since is not heard.
    player_->onTrouble = [this, from = player_.get()](StreamTrouble trouble) {
        // The captured pointer is only compared, never followed, so a late report from a replaced
        // player does no harm here.
        if (player_.get() == from)
            reportStreamTrouble(trouble);
    };
    // A new player has not heard of the listener's volume or a running fade, so it is told before
    // it starts.
    applyVolume();
    player_->play();
}

std::optional<std::string> AudioPlayer::resolveDVRURL(const DRChannel& channel, HttpClient& http)
{
    // None means either no body or no rewindable address in it; the caller then plays the master
    // address itself.
    const std::optional<std::string> body = http.get(channel.masterURL());
    if (!body)
        return std::nullopt;
    return rewindableAddress(*body, streamHost());
}

std::string AudioPlayer::lookUpStream(const DRChannel& channel, HttpClient& http, StreamDirectory* streams)
{
    const std::string master = channel.masterURL();
    if (!streams)
        return resolveDVRURL(channel, http).value_or(master);
    const HttpResponse response = http.request(HttpRequest{.url = master});
    // Only these answers send the lookup to the directory. A 503, for example, does not: its body
    // is searched, and the master address is used when nothing is found there.
    const bool gone =
        response.outcome == HttpResponse::Outcome::HostNotFound ||
        (response.outcome == HttpResponse::Outcome::Answered && (response.status == 404 || response.status == 410));
    if (!gone) {
        // The usual lookup: whatever body arrived is searched.
        if (response.outcome != HttpResponse::Outcome::Answered)
            return master;
        return rewindableAddress(response.body, streamHost()).value_or(master);
    }
    // Candidates are tried in the order given. The master address is passed over, having just
    // failed, and so is an address that isAcceptableMovedAddress turns down.
    for (const std::string& moved : streams->streamAddresses(std::string(channel.id))) {
        if (moved == master || !isAcceptableMovedAddress(moved, channel.id, streamHost()))
            continue;
        const HttpResponse answer = http.request(HttpRequest{.url = moved});
        if (!answer.ok())
            continue;
        // Remembered only after the address has answered well, so a dead candidate is not stored.
        streams->rememberStreamAddress(std::string(channel.id), moved);
        // Variant lines on the new host's own domain count there.
        return rewindableAddress(answer.body, streamAddressHost(moved)).value_or(moved);
    }
    // No candidate worked. A 404 may still have carried a body, which is searched as in the usual
    // lookup; an unresolved host has none.
    if (response.outcome == HttpResponse::Outcome::Answered)
        return rewindableAddress(response.body, streamHost()).value_or(master);
    return master;
}

void AudioPlayer::pause()
{
    if (player_)
        player_->pause();
    // A pause from anyone cancels the timer and undoes its fade. (At the timer's own end it has
    // stopped already and restores the sound itself, after this pause.)
    if (sleepTimer_.running()) {
        // With volume 0.8 and the fade at 0.5 the player was getting 0.4; it goes back to 0.8,
        // unheard because the player is already paused.
        sleepTimer_.cancel();
        fade_ = 1;
        applyVolume();
    }
    asked_ = false;
    stateChanged();
}

void AudioPlayer::resume()
{
    if (player_)
        player_->play();
    // Clearing the trouble makes a failed channel count as playing again, until the player reports
    // otherwise.
    trouble_ = StreamTrouble::None;
    asked_ = true;
    stateChanged();
}

void AudioPlayer::setVolume(double volume)
{
    // Clamping does not remove NaN, and NaN differs from every number, so it would pass the test
    // below and be stored.
    if (std::isnan(volume))
        return;
    // Clamped before comparing: asking for 1.2 when the volume is 1 changes nothing, writes
    // nothing and tells no one.
    volume = std::clamp(volume, 0.0, 1.0);
    if (volume == volume_)
        return;
    volume_ = volume;
    applyVolume();
    services_.settings->setValue(volumeKey, volume_);
    services_.nowPlaying->setVolume(volume_);
    stateChanged();
}

void AudioPlayer::stepVolume(int notches)
{
    // Rounded to a thousandth so that sums of 0.05, which binary fractions miss slightly, land on
    // the steps: twenty notches up from zero give exactly 1.
    const double moved = volume_ + volumeStep * notches;
    // One notch up from 0.1 gives 0.15000000000000002, which is rounded to 0.15. Going past the
    // ends is left to setVolume: 0.98 and one notch make 1.03, which becomes 1.
    setVolume(std::round(moved * 1000) / 1000);
}

void AudioPlayer::applyVolume()
{
    if (player_)
        player_->setVolume(static_cast<float>(volume_ * fade_));
}

void AudioPlayer::startSleepTimer(int minutes)
{
    // A timer replaced during its fade has left the sound low, at 0.4 for example, so the full
    // volume is given back for the new one. Negative minutes count as zero, which is off.
    const bool wasFading = fade_ != 1;
    sleepTimer_.start(std::chrono::minutes(std::max(minutes, 0)));
    if (wasFading) {
        fade_ = 1;
        applyVolume();
    }
    stateChanged();
}

int AudioPlayer::sleepTimerMinutes() const
{
    return static_cast<int>(sleepTimer_.duration().count());
}

void AudioPlayer::setKeepAwake(bool keepAwake)
{
    if (keepAwake == keepAwake_)
        return;
    keepAwake_ = keepAwake;
    services_.settings->setValue(keepAwakeKey, keepAwake_);
    stateChanged();
}

void AudioPlayer::stop()
{
    pause();
}

void AudioPlayer::skip(double seconds)
{
    if (!player_)
        return;
    const MediaTime step = MediaTime::makeWithSeconds(seconds, kSkipTimescale);
    // Negative seconds go back. The target may lie outside the rewind window; seekWithinWindow
    // brings it inside.
    seekWithinWindow(add(player_->currentTime(), step));
}

std::optional<MediaTime> AudioPlayer::currentTime() const
{
    if (!player_)
        return std::nullopt;
    return player_->currentTime();
}

void AudioPlayer::seek(MediaTime to)
{
    if (!to.isValid())
        return;
    seekWithinWindow(to);
}

void AudioPlayer::seekToLiveEdge()
{
    if (!player_)
        return;
    player_->seekToLiveEdge();
    // Told directly and not through stateChanged: a move leaves stateVersion_ as it was.
    tell(Observed::Moves);
}

void AudioPlayer::seekWithinWindow(MediaTime target)
{
    if (!player_)
        return;
    const PlayerItem* item = player_->currentItem();
    if (!item)
        return;
    // Without a target nothing moves, so the move observers are not told. The two zero tolerances
    // ask the player to land exactly on the position.
    if (const auto position = seekTarget(target, item->seekableTimeRanges())) {
        player_->seek(*position, MediaTime::zero(), MediaTime::zero());
        tell(Observed::Moves);
    }
}

void AudioPlayer::updateNowPlaying(const std::optional<std::string>& programName)
{
    updateNowPlaying(programName, std::nullopt, {});
}

void AudioPlayer::updateNowPlaying(const std::optional<std::string>& programName,
                                   const std::optional<OnAirTrack>& track, const std::string& artUrl)
{
    // publishInfo reads currentChannel_ without checking it, so nothing may be published before a
    // channel is chosen.
    if (!currentChannel_)
        return;
    publishInfo(programName, track, artUrl);
    services_.nowPlaying->setPlaybackState(PlaybackState::Playing);
}

void AudioPlayer::publishInfo(const std::optional<std::string>& programName, const std::optional<OnAirTrack>& track,
                              const std::string& artUrl)
{
    NowPlayingInfo info;
    info.isLiveStream = true;
    info.artUrl = artUrl;
    // A track with an empty title counts as no track, and the programme then moves up from album
    // to title. A titled track without an artist gets the channel's name as artist.
    if (track && !track->title.empty()) {
        info.title = track->title;
        info.artist = track->artist.empty() ? std::string(currentChannel_->name) : track->artist;
        info.album = programName.value_or("");
    } else if (programName && !programName->empty()) {
        info.title = *programName;
        info.artist = std::string(currentChannel_->name);
    } else {
        info.title = std::string(currentChannel_->name);
        info.artist = kUnknownArtist;
    }
    services_.nowPlaying->setNowPlayingInfo(info);
}

std::optional<double> AudioPlayer::secondsBehindLive() const
{
    if (!player_ || !player_->currentItem())
        return std::nullopt;
    // The namespace is spelled out because this method's own name hides the free function.
    return wavlet::secondsBehindLive(player_->currentTime(), player_->currentItem()->seekableTimeRanges());
}

std::optional<double> AudioPlayer::liveEdgeDelay() const
{
    if (!player_ || !player_->currentItem())
        return std::nullopt;
    return player_->currentItem()->liveEdgeDelay();
}

std::optional<double> AudioPlayer::rewindWindowSeconds() const
{
    if (!player_ || !player_->currentItem())
        return std::nullopt;
    const std::vector<MediaTimeRange> ranges = player_->currentItem()->seekableTimeRanges();
    // The last range is the window. An end that is not a number, such as an indefinite one, would
    // make the difference meaningless.
    if (ranges.empty() || !ranges.back().start.isNumeric() || !ranges.back().end().isNumeric())
        return std::nullopt;
    // A range from 100 to 3700 seconds gives 3600; one whose end lies before its start gives 0.
    return std::max(0.0, ranges.back().end().seconds() - ranges.back().start.seconds());
}

void AudioPlayer::setupRemoteCommands()
{
    RemoteCommandCenter& center = *services_.remoteCommands;
    // A shared pointer captured in a handler would keep the controller alive for as long as the
    // handler is stored.
    const std::weak_ptr<AudioPlayer> weak = weak_from_this();

    center.addHandler(RemoteCommand::Play, [weak](const RemoteCommandEvent&) {
        auto self = weak.lock();
        if (!self || !self->currentChannel_)
            return CommandStatus::CommandFailed;
        // Play starts the channel afresh, with a new lookup and a new player, while the toggle
        // below resumes an existing player.
        self->play(*self->currentChannel_);
        return CommandStatus::Success;
    });
    center.addHandler(RemoteCommand::Pause, [weak](const RemoteCommandEvent&) {
        if (auto self = weak.lock())
            self->pause();
        return CommandStatus::Success;
    });
    center.addHandler(RemoteCommand::TogglePlayPause, [weak](const RemoteCommandEvent&) {
        auto self = weak.lock();
        if (!self)
            return CommandStatus::Success;
        // An existing player is resumed rather than looked up again; a lookup is started only when
        // a channel has no player. With neither, nothing happens and the answer is still Success.
        if (self->isPlaying())
            self->pause();
        else if (self->player_)
            self->resume();
        else if (self->currentChannel_)
            self->play(*self->currentChannel_);
        return CommandStatus::Success;
    });
    // Skip events may ask for another interval; the step is always skipInterval.
    const auto skipBy = [weak](double seconds) {
        return [weak, seconds](const RemoteCommandEvent&) {
            if (auto self = weak.lock())
                self->skip(seconds);
            return CommandStatus::Success;
        };
    };
    center.setPreferredIntervals(RemoteCommand::SkipForward, {skipInterval});
    center.addHandler(RemoteCommand::SkipForward, skipBy(+skipInterval));
    center.setPreferredIntervals(RemoteCommand::SkipBackward, {skipInterval});
    center.addHandler(RemoteCommand::SkipBackward, skipBy(-skipInterval));
    // Next and previous track move within the stream by the same 15 seconds; they do not change
    // the channel.
    center.addHandler(RemoteCommand::NextTrack, skipBy(+skipInterval));
    center.addHandler(RemoteCommand::PreviousTrack, skipBy(-skipInterval));
    center.addHandler(RemoteCommand::ChangeVolume, [weak](const RemoteCommandEvent& event) {
        auto self = weak.lock();
        if (!self || !event.volume)
            return CommandStatus::CommandFailed;
        // setVolume clamps the value and ignores NaN, so Success means the command was taken, not
        // that the volume changed.
        self->setVolume(*event.volume);
        return CommandStatus::Success;
    });
}

} // namespace wavlet
