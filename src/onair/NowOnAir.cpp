// SPDX-License-Identifier: GPL-3.0-or-later
#include "onair/NowOnAir.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace wavlet
{
namespace
{
using Kind = RequestSchedule::Kind;

constexpr char kLineSeparator[] = " \u2014 "; // "Title — Artist"
// Programmes kept per channel: the one on air and the ones before it, for a listener who has
// rewound past a programme change.
constexpr std::size_t kProgrammesKept = 3;
// The alarm never fires sooner than this after it is set: no busy loop on a boundary that is due.
constexpr std::int64_t kShortestWaitMillis = 250;
// While the menu is shown Back to Live's distance is looked at this often; a host that never says
// the menu closed stops the looking after the limit.
constexpr std::chrono::milliseconds kMenuTick{1000};
constexpr int kMenuTicksMost = 600;
// Paused with the menu closed, the tooltip's distance behind live is looked at this often: a
// paused player hears no oftener how its window moves on (the playback host says so every 10 s).
constexpr std::chrono::milliseconds kPausedTick{10000};
constexpr double kInsideStartSeconds = 0.5; // how far past a chosen start a seek lands

std::string filled(std::string text, const std::string& value)
{
    if (const auto at = text.find("%1"); at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

// What the section shows of each entry: its text, whether it can be chosen, its mark.
std::string lookOf(const ListeningSection& section)
{
    std::string look;
    const auto add = [&look](const SectionEntry& e) {
        look += e.title + (e.enabled ? "\x1f+" : "\x1f-") + (e.checked ? "*\n" : "\n");
    };
    for (const SectionEntry& e : section.recent)
        add(e);
    add(section.fromStart);
    add(section.backToLive);
    return look;
}
} // namespace

std::shared_ptr<NowOnAir> NowOnAir::create(std::shared_ptr<AudioPlayer> audioPlayer, OnAirServices services,
                                           std::shared_ptr<SettingsStore> settings,
                                           std::shared_ptr<Localizer> localizer)
{
    return std::shared_ptr<NowOnAir>(
        new NowOnAir(std::move(audioPlayer), std::move(services), std::move(settings), std::move(localizer)));
}

NowOnAir::NowOnAir(std::shared_ptr<AudioPlayer> audioPlayer, OnAirServices services,
                   std::shared_ptr<SettingsStore> settings, std::shared_ptr<Localizer> localizer)
    : audioPlayer_(std::move(audioPlayer)), services_(std::move(services)), settings_(std::move(settings)),
      localizer_(std::move(localizer))
{
}

void NowOnAir::attach()
{
    const std::weak_ptr<NowOnAir> weak = weak_from_this();
    if (observer_)
        return;
    observer_ = audioPlayer_->addStateObserver([weak] {
        if (auto self = weak.lock())
            self->catchUp();
    });
    // A move changes which programme and track are heard, and Back to Live's distance.
    audioPlayer_->addMoveObserver([weak] {
        if (auto self = weak.lock()) {
            self->pump(false);
            if (self->onChange)
                self->onChange();
        }
    });
}

bool NowOnAir::active() const
{
    return services_.source && audioPlayer_->currentChannel() && audioPlayer_->playbackRequested();
}

void NowOnAir::catchUp()
{
    if (seenPlayerVersion_ != audioPlayer_->stateVersion())
        playerChanged();
}

void NowOnAir::playerChanged()
{
    seenPlayerVersion_ = audioPlayer_->stateVersion();
    const auto& current = audioPlayer_->currentChannel();
    const std::string id = current ? std::string(current->id) : std::string();
    const bool channelChanged = id != channelId_;
    if (channelChanged) {
        channelId_ = id;
        ++generation_;
        schedule_.channelChosen(channelId_);
        drChannel_.reset();
        programmes_.clear();
        tracks_.clear();
        logoAsked_ = false;
        artUrl_.clear();
        findChannel();
    }
    // play() publishes the channel alone, also for the channel already current: what is known
    // is published again rather than assumed to be shown. Paused, the line stays as it was.
    if (active() || id.empty() || channelChanged) {
        shownProgramme_.reset();
        shownTrack_.reset();
        shownArt_.clear();
    }
    // Whoever shows this was told of the same change and reads it; no announcement of our own.
    pump(false);
    followPause();
}

// Paused, the distance behind live grows while nothing else changes: the tooltip is kept true on a
// coarse beat. Playing it stays put, and nothing ticks; opened, the menu's own tick serves.
void NowOnAir::followPause()
{
    const bool wanted =
        services_.scheduler && audioPlayer_->currentChannel() && !audioPlayer_->playbackRequested() && !menuShown_;
    if (!wanted) {
        if (pausedTick_ && services_.scheduler)
            services_.scheduler->cancel(*pausedTick_);
        pausedTick_.reset();
        return;
    }
    if (pausedTick_)
        return;
    pausedToolTip_ = toolTip();
    const std::weak_ptr<NowOnAir> weak = weak_from_this();
    pausedTick_ = services_.scheduler->runAfter(kPausedTick, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        self->pausedTick_.reset();
        const std::string before = self->pausedToolTip_;
        if (self->toolTip() != before && self->onChange)
            self->onChange();
        self->followPause();
    });
}

void NowOnAir::findChannel()
{
    if (!channels_ || channelId_.empty() || drChannel_)
        return;
    if (const OnAirChannel* found = channelWithStreamId(*channels_, channelId_))
        drChannel_ = *found;
}

void NowOnAir::pump(bool announce)
{
    if (!active()) {
        if (services_.alarm)
            services_.alarm->cancel();
        return;
    }
    const UnixMillis now = services_.clock->nowMillis();
    if (!channels_ && schedule_.due(Kind::Channels, {}, now))
        requestChannels();
    if (drChannel_) {
        if (schedule_.due(Kind::Programme, channelId_, now))
            requestProgrammes();
        if (schedule_.due(Kind::Tracks, channelId_, now))
            requestTracks();
        if (!logoAsked_ && !drChannel_->logoImage.empty())
            requestLogo();
    }
    if (refresh(now) && announce && onChange)
        onChange();
    arm(now);
}

void NowOnAir::arm(UnixMillis now)
{
    if (!services_.alarm)
        return;
    std::optional<UnixMillis> next;
    const auto consider = [&](std::optional<UnixMillis> at) {
        if (at && (!next || *at < *next))
            next = at;
    };
    if (!channels_)
        consider(schedule_.dueAt(Kind::Channels, {}));
    if (drChannel_) {
        consider(schedule_.dueAt(Kind::Programme, channelId_));
        consider(schedule_.dueAt(Kind::Tracks, channelId_));
        // Boundaries are in the listener's time, which runs with the clock while playing.
        const UnixMillis moment = listeningMoment(liveEdgeMoment(now), audioPlayer_->secondsBehindLive());
        if (const auto change = nextTrackChange(tracks_, moment))
            consider(now + (*change - moment));
        for (const Programme& p : programmes_)
            if (p.end > moment)
                consider(now + (p.end - moment));
    }
    if (!next) {
        services_.alarm->cancel();
        return;
    }
    const std::weak_ptr<NowOnAir> weak = weak_from_this();
    services_.alarm->set(std::max(*next - now, kShortestWaitMillis), [weak] {
        if (auto self = weak.lock())
            self->pump(true);
    });
}

void NowOnAir::requestChannels()
{
    schedule_.started(Kind::Channels, {});
    const std::weak_ptr<NowOnAir> weak = weak_from_this();
    services_.source->fetchChannels([weak](std::optional<std::vector<OnAirChannel>> channels) {
        auto self = weak.lock();
        if (!self)
            return;
        const UnixMillis now = self->services_.clock->nowMillis();
        if (!channels || channels->empty()) {
            self->schedule_.failed(Kind::Channels, {}, now);
        } else {
            self->schedule_.succeeded(Kind::Channels, {}, now);
            self->channels_ = std::move(*channels);
            self->findChannel();
        }
        self->pump(true);
    });
}

void NowOnAir::requestProgrammes()
{
    schedule_.started(Kind::Programme, channelId_);
    const std::weak_ptr<NowOnAir> weak = weak_from_this();
    services_.source->fetchProgrammes(
        [weak, generation = generation_, asked = channelId_](Fetched<std::vector<Programme>> all) {
            auto self = weak.lock();
            if (!self)
                return;
            const UnixMillis now = self->services_.clock->nowMillis();
            // A failure counts against the channel it was asked for, whether or not it is still on.
            if (!all && all.refused) {
                self->schedule_.refused(Kind::Programme, asked, now);
            } else if (!all) {
                self->schedule_.failed(Kind::Programme, asked, now);
            } else if (generation != self->generation_ || !self->drChannel_) {
                self->schedule_.dropped(Kind::Programme, asked);
            } else {
                const OnAirChannel& channel = *self->drChannel_;
                std::optional<UnixMillis> end;
                for (const Programme& p : *all) {
                    if ((p.channelSlug.empty() || p.channelSlug != channel.slug) &&
                        (p.channelDrId.empty() || p.channelDrId != channel.drId))
                        continue;
                    if (p.end <= p.start)
                        continue;
                    end = p.end;
                    auto& kept = self->programmes_;
                    const auto same =
                        std::find_if(kept.begin(), kept.end(), [&](const Programme& q) { return q.start == p.start; });
                    if (same != kept.end())
                        *same = p;
                    else
                        kept.push_back(p);
                    std::sort(kept.begin(), kept.end(),
                              [](const Programme& a, const Programme& b) { return a.start > b.start; });
                    if (kept.size() > kProgrammesKept)
                        kept.resize(kProgrammesKept);
                    break;
                }
                self->schedule_.succeeded(Kind::Programme, asked, now, end);
            }
            self->pump(true);
        });
}

void NowOnAir::requestTracks()
{
    schedule_.started(Kind::Tracks, channelId_);
    const std::weak_ptr<NowOnAir> weak = weak_from_this();
    services_.source->fetchTracks(
        drChannel_->drId, [weak, generation = generation_, channel = channelId_](Fetched<std::vector<Track>> tracks) {
            auto self = weak.lock();
            if (!self)
                return;
            const UnixMillis now = self->services_.clock->nowMillis();
            // A failure counts against the channel it was asked for, whether or not it is still on.
            if (!tracks && tracks.refused) {
                // The tracks known stay until they end.
                self->schedule_.refused(Kind::Tracks, channel, now);
            } else if (!tracks) {
                self->schedule_.failed(Kind::Tracks, channel, now);
            } else if (generation != self->generation_) {
                self->schedule_.dropped(Kind::Tracks, channel);
            } else {
                self->schedule_.succeeded(Kind::Tracks, channel, now);
                self->tracks_ = std::move(*tracks);
            }
            self->pump(true);
        });
}

void NowOnAir::requestLogo()
{
    logoAsked_ = true;
    const std::weak_ptr<NowOnAir> weak = weak_from_this();
    services_.source->fetchImage(drChannel_->logoImage,
                                 [weak, generation = generation_](std::optional<std::string> address) {
                                     auto self = weak.lock();
                                     if (!self || generation != self->generation_ || !address)
                                         return;
                                     self->artUrl_ = *address;
                                     self->pump(true);
                                 });
}

bool NowOnAir::refresh(UnixMillis now)
{
    const UnixMillis moment = listeningMoment(liveEdgeMoment(now), audioPlayer_->secondsBehindLive());
    std::optional<std::string> programme;
    if (const Programme* p = programmeAt(programmes_, moment))
        if (std::string title = plainText(p->title); !title.empty())
            programme = std::move(title);
    std::optional<TrackShown> track;
    if (const Track* t = trackAt(tracks_, moment))
        if (std::string title = plainText(t->title); !title.empty())
            track = TrackShown{std::move(title), artistLine(*t), t->playedAt};

    if (programme == shownProgramme_ && track == shownTrack_ && artUrl_ == shownArt_)
        return false;
    const bool newTrack = track && track != shownTrack_;
    shownProgramme_ = programme;
    shownTrack_ = track;
    shownArt_ = artUrl_;

    std::optional<AudioPlayer::OnAirTrack> onAir;
    if (track)
        onAir = AudioPlayer::OnAirTrack{track->title, track->artist};
    audioPlayer_->updateNowPlaying(programme, onAir, artUrl_);

    // A track listed again with another start time is still the one announced.
    const bool announced = track && notified_ && notified_->title == track->title && notified_->artist == track->artist;
    if (newTrack && !announced && services_.notifier && notificationsEnabled()) {
        notified_ = track;
        services_.notifier->showTrack(track->title, track->artist);
    }
    return true;
}

std::string NowOnAir::line()
{
    catchUp();
    if (shownTrack_)
        return shownTrack_->artist.empty() ? shownTrack_->title
                                           : shownTrack_->title + kLineSeparator + shownTrack_->artist;
    return shownProgramme_.value_or("");
}

std::string NowOnAir::toolTip()
{
    catchUp();
    const auto& current = audioPlayer_->currentChannel();
    if (!current)
        return {};
    std::string tip(current->name);
    if (shownProgramme_)
        tip += "\n" + *shownProgramme_;
    if (shownTrack_)
        tip += "\n" + line();
    // Counted from the broadcast, as the listening moment is.
    if (const auto behind = audioPlayer_->secondsBehindLive(); behind && *behind > kLiveSlackSeconds) {
        const UnixMillis now = services_.clock->nowMillis();
        tip += "\n" + filled(localizer_->text("behind_live"),
                             durationText(*behind + double(now - liveEdgeMoment(now)) / 1000));
    }
    return tip;
}

// The broadcast moment the live edge plays: the player holds back a few segments, and the origin
// publishes each a little after it was on air.
UnixMillis NowOnAir::liveEdgeMoment(UnixMillis now) const
{
    const auto delay = audioPlayer_->liveEdgeDelay();
    if (!delay || !std::isfinite(*delay) || *delay <= 0)
        return now;
    return now - static_cast<UnixMillis>(std::llround(std::min(*delay, 3600.0) * 1000));
}

ListeningState NowOnAir::listeningState(UnixMillis now) const
{
    ListeningState state;
    state.tracks = tracks_;
    state.programmes = programmes_;
    state.now = liveEdgeMoment(now);
    state.secondsBehindLive = audioPlayer_->secondsBehindLive().value_or(0);
    state.windowSeconds = audioPlayer_->rewindWindowSeconds().value_or(0);
    state.liveEdgeDelay = double(now - state.now) / 1000;
    state.utcOffsetMinutes = services_.utcOffsetMinutes ? services_.utcOffsetMinutes : systemUtcOffsetMinutes;
    return state;
}

std::vector<MenuItem> NowOnAir::listeningSection()
{
    catchUp();
    recentlyPlayedText_.clear();
    shownSection_.clear();
    if (!services_.source || !audioPlayer_->currentChannel() || !drChannel_ || (tracks_.empty() && programmes_.empty()))
        return {};
    const ListeningSection section = buildListeningSection(listeningState(services_.clock->nowMillis()), *localizer_);
    const std::weak_ptr<MenuTarget> self = weak_from_this();
    // A choice that cannot be made is an item without an action: shown, not choosable.
    const auto item = [&](const SectionEntry& entry, MenuAction action) {
        MenuItem made;
        made.title = entry.title;
        made.state = entry.checked ? kStateOn : kStateOff;
        made.identity = entry.identity;
        if (entry.enabled) {
            made.action = action;
            made.target = self;
            made.tag = entry.moment;
        }
        return made;
    };
    std::vector<MenuItem> items;
    if (!section.recent.empty()) {
        MenuItem recent;
        recent.title = section.recentTitle;
        recent.identity = "recently played"; // its first entry changes as tracks are listed
        auto submenu = std::make_shared<Menu>();
        for (const SectionEntry& entry : section.recent)
            submenu->items.push_back(item(entry, MenuAction::PlayFromMoment));
        submenu->items.push_back(MenuItem::separator());
        MenuItem copy;
        copy.title = section.copyTitle;
        copy.action = MenuAction::CopyRecentlyPlayed;
        copy.target = self;
        submenu->items.push_back(std::move(copy));
        recent.submenu = std::move(submenu);
        items.push_back(std::move(recent));
    }
    items.push_back(item(section.fromStart, MenuAction::PlayFromMoment));
    items.push_back(item(section.backToLive, MenuAction::BackToLive));
    items.push_back(MenuItem::separator());
    recentlyPlayedText_ = section.copyText;
    shownSection_ = lookOf(section);
    return items;
}

void NowOnAir::playFrom(std::optional<UnixMillis> moment)
{
    if (moment) {
        const auto behind = audioPlayer_->secondsBehindLive();
        if (!behind)
            return;
        // One seek, relative to where the player is, so the listening moment becomes the moment
        // (clamped to the window).
        double target = double(liveEdgeMoment(services_.clock->nowMillis()) - *moment) / 1000;
        if (target < 0)
            return;
        // Land half a second inside the chosen start: DR names whole seconds and its tracks overlap,
        // so a landing a hair early would name the track before.
        target = std::max(0.0, target - kInsideStartSeconds);
        audioPlayer_->skip(*behind - target);
        // Chosen while paused, it is heard: the resume publishes what plays there, where a move
        // while paused leaves the line as it was.
        if (!audioPlayer_->playbackRequested())
            audioPlayer_->resume();
    } else {
        // The player finds the edge itself: the window known here may be seconds old.
        audioPlayer_->seekToLiveEdge();
    }
    // The player tells of the move (attach).
}

void NowOnAir::menuShown(bool shown)
{
    menuShown_ = shown;
    if (tick_ && services_.scheduler)
        services_.scheduler->cancel(*tick_);
    tick_.reset();
    ticksLeft_ = kMenuTicksMost;
    if (shown)
        tick();
    followPause();
}

void NowOnAir::tick()
{
    tick_.reset();
    if (!menuShown_ || !services_.scheduler || ticksLeft_-- <= 0)
        return;
    const std::weak_ptr<NowOnAir> weak = weak_from_this();
    tick_ = services_.scheduler->runAfter(kMenuTick, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        // Rebuilt only when the section would read otherwise: the distance behind live, the
        // reach of the window, an entry whose start leaves it. Playing at the edge it stays put.
        if (!self->shownSection_.empty() && self->onChange) {
            const ListeningSection now =
                buildListeningSection(self->listeningState(self->services_.clock->nowMillis()), *self->localizer_);
            if (lookOf(now) != self->shownSection_)
                self->onChange();
        }
        self->tick();
    });
}

std::vector<MenuItem> NowOnAir::menuHead()
{
    const std::string text = line();
    if (text.empty())
        return {};
    MenuItem item;
    item.title = text;
    item.action = MenuAction::CopyNowOnAir;
    item.target = weak_from_this();
    return {std::move(item), MenuItem::separator()};
}

MenuItem NowOnAir::notificationsItem()
{
    MenuItem item;
    item.title = localizer_->text("track_notifications");
    item.action = MenuAction::ToggleTrackNotifications;
    item.target = weak_from_this();
    item.state = notificationsEnabled() ? kStateOn : kStateOff;
    return item;
}

bool NowOnAir::notificationsEnabled() const
{
    // The store keeps arrays: the switch is a one-element array, off when missing or unreadable.
    const auto value = settings_ ? settings_->arrayForKey(kTrackNotificationsKey) : std::nullopt;
    if (!value || value->empty())
        return false;
    const bool* on = std::get_if<bool>(&value->front().value);
    return on && *on;
}

void NowOnAir::performAction(MenuAction action, const MenuItem& sender)
{
    if (action == MenuAction::PlayFromMoment) {
        playFrom(sender.tag);
    } else if (action == MenuAction::BackToLive) {
        playFrom(std::nullopt);
    } else if (action == MenuAction::CopyRecentlyPlayed) {
        if (services_.clipboard && !recentlyPlayedText_.empty())
            services_.clipboard->setText(recentlyPlayedText_);
    } else if (action == MenuAction::CopyNowOnAir) {
        // The text of the line chosen, not whatever is on air by now.
        if (services_.clipboard && !sender.title.empty())
            services_.clipboard->setText(sender.title);
    } else if (action == MenuAction::ToggleTrackNotifications && settings_) {
        const bool on = !notificationsEnabled();
        settings_->setArray(kTrackNotificationsKey, {SettingValue(on)});
        // Switching on does not repeat the track already shown.
        notified_ = shownTrack_;
        if (onChange)
            onChange();
    }
}

} // namespace wavlet
