// SPDX-License-Identifier: GPL-3.0-or-later
#include "mpris/MprisService.h"

#include "Diagnostics.h"
#include "mpris/MprisAdaptors.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <cmath>
#include <unistd.h>

namespace wavlet
{
namespace
{

// Shows what is playing to clients on the session bus and turns their calls into commands for the
// application. The setters compare a new value with the cached one, store it and send
// PropertiesChanged through emitChanged(). In the other direction the MprisPlayer slots forward to
// the service, which runs the registered handlers or a hook. Without a bus name the caches still
// follow the setters, but no PropertiesChanged goes out.
constexpr char kRootInterface[] = "org.mpris.MediaPlayer2";
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";

// Tries the name as it stands; false when someone else owns it.
bool acquire(QDBusConnection& bus, const QString& name)
{
    QDBusConnectionInterface* iface = bus.interface();
    if (!iface)
        return false;
    // DontQueueService makes a taken name fail at once instead of waiting in line, so the
    // constructor can go on to its next name. DontAllowReplacement keeps a later program from
    // taking the name over.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = iface->registerService(
        name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    // A valid reply can still say that the name was not registered, so both are checked.
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

} // namespace

MprisService::MprisService(Hooks hooks, QString desktopEntry)
    : hooks_(std::move(hooks)), desktopEntry_(std::move(desktopEntry))
{
    // Made before the early returns below: emitSeeked() uses player_ without a check, with or
    // without a bus.
    root_ = new MprisRoot(this);
    player_ = new MprisPlayer(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Leaving early keeps busName_ empty, which registered(), emitChanged() and the destructor all
    // read as "not on the bus".
    if (!bus.isConnected()) {
        note("mpris: no session bus");
        return;
    }
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAdaptors)) {
        note("mpris: cannot export %s", kObjectPath);
        return;
    }
    // The object is in place before the name appears, so a client that sees the name can talk.
    const QString base = QString::fromLatin1(kBaseName);
    // The plain name comes first and the loop stops at the first success, so at most one is owned.
    // For process 4321 the second is org.mpris.MediaPlayer2.wavlet.instance4321.
    for (const QString& name : {base, base + QStringLiteral(".instance") + QString::number(::getpid())}) {
        if (acquire(bus, name)) {
            busName_ = name;
            break;
        }
    }
    // The object has to be withdrawn here, because the destructor does nothing when no name was
    // acquired.
    if (busName_.isEmpty()) {
        bus.unregisterObject(QString::fromLatin1(kObjectPath));
        note("mpris: cannot own %s", kBaseName);
    }
}

MprisService::~MprisService()
{
    if (busName_.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QString::fromLatin1(kObjectPath));
    bus.unregisterService(busName_);
}

void MprisService::setNowPlayingInfo(const NowPlayingInfo& info)
{
    // Repeated info must not reach the track counter: a new id would look like another track, and
    // a SetPosition call still carrying the old one would be dropped.
    if (info_ && *info_ == info)
        return;
    info_ = info;
    // Built from empty, so the album or artwork of the item before does not linger when the new
    // one has none.
    QVariantMap metadata;
    // A new object path per item: clients tell tracks apart by it.
    metadata.insert(
        QStringLiteral("mpris:trackid"),
        QVariant::fromValue(QDBusObjectPath(QStringLiteral("/dk/wavlet/Wavlet/Track/%1").arg(++trackCounter_))));
    metadata.insert(QStringLiteral("xesam:title"), QString::fromStdString(info.title));
    metadata.insert(QStringLiteral("xesam:artist"), QStringList{QString::fromStdString(info.artist)});
    if (!info.album.empty())
        metadata.insert(QStringLiteral("xesam:album"), QString::fromStdString(info.album));
    // Only a file of ours: the logo as the on-air source kept it.
    if (info.artUrl.rfind("file:///", 0) == 0)
        metadata.insert(QStringLiteral("mpris:artUrl"), QString::fromStdString(info.artUrl));
    metadata_ = metadata;
    emitChanged(QString::fromLatin1(kPlayerInterface), {{QStringLiteral("Metadata"), metadata_}});
}

void MprisService::setPlaybackState(PlaybackState state)
{
    // Any state other than Playing and Stopped is reported as Paused.
    const QString status = state == PlaybackState::Playing   ? QStringLiteral("Playing")
                           : state == PlaybackState::Stopped ? QStringLiteral("Stopped")
                                                             : QStringLiteral("Paused");
    // status_ starts as "Stopped", so a first Stopped sends no signal.
    if (status == status_)
        return;
    status_ = status;
    emitChanged(QString::fromLatin1(kPlayerInterface), {{QStringLiteral("PlaybackStatus"), status_}});
}

void MprisService::setVolume(double volume)
{
    if (volume == volume_)
        return;
    volume_ = volume;
    emitChanged(QString::fromLatin1(kPlayerInterface), {{QStringLiteral("Volume"), volume_}});
}

void MprisService::setCommandsEnabled(bool enabled)
{
    if (enabled == commandsEnabled_)
        return;
    commandsEnabled_ = enabled;
    QVariantMap changed;
    // One flag stands behind all five properties, so they change together in a single signal.
    for (const char* name : {"CanPlay", "CanPause", "CanSeek", "CanGoNext", "CanGoPrevious"})
        changed.insert(QString::fromLatin1(name), enabled);
    emitChanged(QString::fromLatin1(kPlayerInterface), changed);
}

// Leaves volume_ alone; it changes only in setVolume(), which also tells the clients. dispatch()
// does not serve here, as its event carries an interval but no volume.
void MprisService::changeVolumeFromBus(double volume)
{
    const auto it = handlers_.find(RemoteCommand::ChangeVolume);
    if (it == handlers_.end())
        return;
    RemoteCommandEvent event;
    event.command = RemoteCommand::ChangeVolume;
    event.volume = volume;
    // Copied for the same reason as in dispatch(): adding a handler could move the vector while it
    // is being walked.
    const std::vector<RemoteCommandHandler> handlers = it->second;
    for (const RemoteCommandHandler& handler : handlers)
        handler(event);
}

void MprisService::addHandler(RemoteCommand command, RemoteCommandHandler handler)
{
    // Handlers add up and run in the order they were registered.
    handlers_[command].push_back(std::move(handler));
}

void MprisService::setPreferredIntervals(RemoteCommand command, std::vector<double> seconds)
{
    // Replaces the earlier list, unlike addHandler().
    intervals_[command] = std::move(seconds);
}

std::vector<double> MprisService::preferredIntervals(RemoteCommand command) const
{
    const auto it = intervals_.find(command);
    return it == intervals_.end() ? std::vector<double>{} : it->second;
}

CommandStatus MprisService::dispatch(RemoteCommand command, std::optional<double> interval)
{
    const auto it = handlers_.find(command);
    if (it == handlers_.end() || it->second.empty())
        return CommandStatus::CommandFailed;
    RemoteCommandEvent event;
    event.command = command;
    event.interval = interval;
    CommandStatus result = CommandStatus::Success;
    // Copied: a handler may register another one.
    const std::vector<RemoteCommandHandler> handlers = it->second;
    // A failure does not stop the loop: with results success, failure, success all three handlers
    // run and the command counts as failed.
    for (const RemoteCommandHandler& handler : handlers)
        if (handler(event) != CommandStatus::Success)
            result = CommandStatus::CommandFailed;
    return result;
}

qlonglong MprisService::positionMicroseconds() const
{
    if (!hooks_.position)
        return 0;
    const std::optional<MediaTime> time = hooks_.position();
    if (!time || !time->isNumeric())
        return 0;
    const double us = time->seconds() * 1e6;
    // Rounded to the nearest microsecond, so 12.5 s gives 12500000. Infinite, NaN and negative
    // times become 0; llround() has no defined result for the first two.
    return std::isfinite(us) && us > 0 ? qlonglong(std::llround(us)) : 0;
}

void MprisService::playFromBus()
{
    // An error reply needs a bus call to answer, so a failure outside one stays silent.
    if (dispatch(RemoteCommand::Play) != CommandStatus::Success && calledFromDBus())
        sendErrorReply(QDBusError::Failed, QStringLiteral("Nothing to play: no channel has been chosen yet"));
}

void MprisService::seekBy(qlonglong offsetMicroseconds)
{
    // The step is always the skip interval; only the sign of the offset counts.
    if (offsetMicroseconds > 0)
        dispatch(RemoteCommand::SkipForward, double(offsetMicroseconds) / 1e6);
    else if (offsetMicroseconds < 0)
        dispatch(RemoteCommand::SkipBackward, double(offsetMicroseconds) / 1e6);
    else
        return;
    // Sent whatever the handlers returned, but not for a zero offset, which has left above.
    emitSeeked();
}

void MprisService::setPositionTo(const QString& trackId, qlonglong positionMicroseconds)
{
    // A request for another item than the one shown is stale: ignored, as MPRIS asks.
    const QVariant current = metadata_.value(QStringLiteral("mpris:trackid"));
    // Before the first item there is no track id, so every request is ignored.
    if (!current.isValid() || current.value<QDBusObjectPath>().path() != trackId || positionMicroseconds < 0)
        return;
    if (!hooks_.setPosition)
        return;
    // Microseconds over a scale of 1000000: 2500000 stands for 2.5 s.
    hooks_.setPosition(MediaTime::make(positionMicroseconds, 1000000));
    emitSeeked();
}

void MprisService::quit()
{
    if (hooks_.quit)
        hooks_.quit();
}

void MprisService::openUri()
{
    if (calledFromDBus())
        sendErrorReply(QDBusError::NotSupported, QStringLiteral("Wavlet plays its own channels only"));
}

void MprisService::emitSeeked()
{
    // The position is read at this moment, so callers must carry out their seek first.
    Q_EMIT player_->Seeked(positionMicroseconds());
}

void MprisService::emitChanged(const QString& interface, const QVariantMap& changed)
{
    if (busName_.isEmpty())
        return;
    // Built by hand, because Qt's adaptors do not send PropertiesChanged themselves.
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromLatin1(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // The order is fixed by the D-Bus Properties interface. The last list names properties changed
    // without a value; it is empty because the values go along.
    signal << interface << changed << QStringList{};
    QDBusConnection::sessionBus().send(signal);
}

void MprisPlayer::Play()
{
    service_->playFromBus();
}
void MprisPlayer::Pause()
{
    service_->dispatch(RemoteCommand::Pause);
}
void MprisPlayer::PlayPause()
{
    service_->dispatch(RemoteCommand::TogglePlayPause);
}
// The controller's stop() pauses and publishes the paused state; the pause command does exactly
// that, and the command center is the adapter's only way into the controller.
void MprisPlayer::Stop()
{
    service_->dispatch(RemoteCommand::Pause);
}
void MprisPlayer::Next()
{
    service_->dispatch(RemoteCommand::NextTrack);
    // Clients usually count the position forward themselves and need telling when it may have
    // jumped.
    service_->emitSeeked();
}
void MprisPlayer::Previous()
{
    service_->dispatch(RemoteCommand::PreviousTrack);
    service_->emitSeeked();
}
void MprisPlayer::Seek(qlonglong Offset)
{
    service_->seekBy(Offset);
}
void MprisPlayer::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position)
{
    service_->setPositionTo(TrackId.path(), Position);
}
void MprisPlayer::OpenUri(const QString&)
{
    service_->openUri();
}

} // namespace wavlet
