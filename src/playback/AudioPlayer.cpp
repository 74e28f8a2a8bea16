#include "playback/AudioPlayer.h"

#include "playback/StreamLookup.h"

#include <cmath>
#include <utility>

namespace wavlet
{
namespace
{
constexpr char kUnknownArtist[] = "ZU Viviv";
constexpr std::int64_t kSkipTimescale = 600;
} // namespace

std::shared_ptr<AudioPlayer> AudioPlayer::create(PlaybackServices services)
{
    std::shared_ptr<AudioPlayer> player(new AudioPlayer(std::move(services)));
    player->setupRemoteCommands();
    return player;
}

AudioPlayer::AudioPlayer(PlaybackServices services) : services_(std::move(services)) {}

bool AudioPlayer::isPlaying() const
{
    if (!player_)
        return false;
    const float rate = player_->rate();
    return !std::isnan(rate) && rate > 0;
}

void AudioPlayer::play(DRChannel channel)
{
    if (player_)
        player_->pause();
    currentChannel_ = channel;
    updateNowPlaying(std::nullopt);
    if (onStateChange)
        onStateChange();

    // The task keeps the controller alive and works on its own copy of the channel.
    auto self = shared_from_this();
    services_.tasks->runInBackground([self, channel] {
        std::optional<std::string> address = resolveDVRURL(channel, *self->services_.http);
        std::string chosen = address ? std::move(*address) : channel.masterURL();
        self->services_.tasks->runOnMainAndWait([self, channel, chosen] { self->applyLookup(channel, chosen); });
    });
}

void AudioPlayer::applyLookup(const DRChannel& channel, const std::string& address)
{
    // The id is the only guard: a result for a channel that is no longer current is dropped.
    if (!currentChannel_ || currentChannel_->id != channel.id)
        return;
    player_ = services_.players->makePlayer(address);
    if (player_)
        player_->play();
}

std::optional<std::string> AudioPlayer::resolveDVRURL(const DRChannel& channel, HttpClient& http)
{
    const std::optional<std::string> body = http.get(channel.masterURL());
    if (!body)
        return std::nullopt;
    return rewindableAddress(*body, streamHost());
}

void AudioPlayer::pause()
{
    if (player_)
        player_->pause();
    services_.nowPlaying->setPlaybackState(PlaybackState::Paused);
    if (onStateChange)
        onStateChange();
}

void AudioPlayer::resume()
{
    if (player_)
        player_->play();
    services_.nowPlaying->setPlaybackState(PlaybackState::Playing);
    if (onStateChange)
        onStateChange();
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

// Only the last range bounds the target; an invalid target lands on the live edge.
void AudioPlayer::seekWithinWindow(MediaTime target)
{
    if (!player_)
        return;
    const PlayerItem* item = player_->currentItem();
    if (!item)
        return;
    const std::vector<MediaTimeRange> ranges = item->seekableTimeRanges();
    if (ranges.empty())
        return;
    const MediaTimeRange& window = ranges.back();
    const MediaTime start = window.start;
    const MediaTime end = window.end();
    MediaTime position = target;
    if (compare(target, start) < 0)
        position = start;
    else if (compare(target, end) > 0)
        position = end;
    player_->seek(position, MediaTime::zero(), MediaTime::zero());
}

void AudioPlayer::updateNowPlaying(const std::optional<std::string>& programName)
{
    if (!currentChannel_)
        return;
    NowPlayingInfo info;
    info.isLiveStream = true;
    if (programName && !programName->empty()) {
        info.title = *programName;
        info.artist = std::string(currentChannel_->name);
    } else {
        info.title = std::string(currentChannel_->name);
        info.artist = kUnknownArtist;
    }
    services_.nowPlaying->setNowPlayingInfo(info);
    services_.nowPlaying->setPlaybackState(PlaybackState::Playing);
}

void AudioPlayer::setupRemoteCommands()
{
    RemoteCommandCenter& center = *services_.remoteCommands;
    const std::weak_ptr<AudioPlayer> weak = weak_from_this();

    center.addHandler(RemoteCommand::Play, [weak](const RemoteCommandEvent&) {
        auto self = weak.lock();
        if (!self || !self->currentChannel_)
            return CommandStatus::CommandFailed;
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
    center.addHandler(RemoteCommand::NextTrack, skipBy(+skipInterval));
    center.addHandler(RemoteCommand::PreviousTrack, skipBy(-skipInterval));
}

} // namespace wavlet
