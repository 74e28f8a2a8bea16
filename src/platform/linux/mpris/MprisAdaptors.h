// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two MPRIS2 interfaces as QtDBus adaptors of MprisService. QtDBus answers Get, GetAll and
// Introspect from the properties below; PropertiesChanged is sent by MprisService itself.

#include "mpris/MprisService.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>

namespace wavlet
{

// Exposes the player on D-Bus through two thin adaptors, one for the application and one for
// playback. Both are children of the MprisService they are built on, which is how QtDBus finds
// them when that object is exported with its adaptors. They keep no state beyond a pointer to it:
// property reads are fixed answers or are fetched from the service at each call, and a volume
// write or a Quit is forwarded to it.
class MprisRoot : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

  public:
    explicit MprisRoot(MprisService* service) : QDBusAbstractAdaptor(service), service_(service) {}

    bool canQuit() const { return true; }
    bool canRaise() const { return false; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Wavlet"); }
    QString desktopEntry() const { return service_->desktopEntry(); }
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

  public Q_SLOTS:
    // Has to exist as part of the interface, but does nothing, in line with canRaise.
    void Raise() {}
    void Quit() { service_->quit(); }

  private:
    // Not owned; the service is this adaptor's QObject parent and deletes it.
    MprisService* service_;
};

class MprisPlayer : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    // Nothing to play, pause or seek until a channel is current.
    Q_PROPERTY(bool CanGoNext READ commandsEnabled)
    Q_PROPERTY(bool CanGoPrevious READ commandsEnabled)
    Q_PROPERTY(bool CanPlay READ commandsEnabled)
    Q_PROPERTY(bool CanPause READ commandsEnabled)
    Q_PROPERTY(bool CanSeek READ commandsEnabled)
    Q_PROPERTY(bool CanControl READ yes)

  public:
    explicit MprisPlayer(MprisService* service) : QDBusAbstractAdaptor(service), service_(service) {}

    QString playbackStatus() const { return service_->playbackStatus(); }
    // Backs Rate, MinimumRate and MaximumRate alike, so clients see a range of exactly 1.0 to 1.0.
    // Rate has no setter and is read-only on the bus.
    double rate() const { return 1.0; }
    QVariantMap metadata() const { return service_->metadata(); }
    double volume() const { return service_->volume(); }
    // Reached when a client sets Volume, the one writable property here.
    void setVolume(double volume) { service_->changeVolumeFromBus(volume); }
    // One switch for five properties, so next, previous, play, pause and seek become available
    // together.
    bool commandsEnabled() const { return service_->commandsEnabled(); }
    qlonglong position() const { return service_->positionMicroseconds(); }
    bool yes() const { return true; }

  Q_SIGNALS:
    // Emitting this on the adaptor is enough for QtDBus to send it on the bus. The position is in
    // microseconds.
    void Seeked(qlonglong Position);

  public Q_SLOTS:
    void Play();
    void Pause();
    void PlayPause();
    void Stop();
    void Next();
    void Previous();
    void Seek(qlonglong Offset);
    // The parameter types form the D-Bus signature: QDBusObjectPath is an object path, and a
    // QString here would no longer match what clients send.
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position);
    void OpenUri(const QString& Uri);

  private:
    MprisService* service_;
};

} // namespace wavlet
