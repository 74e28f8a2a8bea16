// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Now Playing and the remote commands over MPRIS2 on the session bus, as
// org.mpris.MediaPlayer2.wavlet (org.mpris.MediaPlayer2.wavlet.instance<pid> when the name is
// taken). Main thread only: D-Bus calls arrive through Qt's event loop.

#include "platform/MediaTime.h"
#include "platform/NowPlayingCenter.h"
#include "platform/RemoteCommandCenter.h"

#include <QDBusContext>

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace wavlet
{

class MprisRoot;
class MprisPlayer;

class MprisService : public QObject, protected QDBusContext, public NowPlayingCenter, public RemoteCommandCenter
{
    Q_OBJECT

  public:
    struct Hooks
    {
        // Root.Quit: ends the application.
        std::function<void()> quit;
        // The playback position of the current stream, for Position and Seeked.
        std::function<std::optional<MediaTime>()> position;
        // Player.SetPosition: a seek clamped to the rewind window.
        std::function<void(MediaTime)> setPosition;
    };

    static constexpr char kBaseName[] = "org.mpris.MediaPlayer2.wavlet";
    static constexpr char kObjectPath[] = "/org/mpris/MediaPlayer2";

    // Must be made on the main thread, after the QCoreApplication. Registers on the session
    // bus; registered() tells whether that worked.
    explicit MprisService(Hooks hooks, QString desktopEntry = QStringLiteral("dk.wavlet.Wavlet"));
    ~MprisService() override;

    bool registered() const { return !busName_.isEmpty(); }
    // The name acquired on the bus, empty when none.
    const QString& busName() const { return busName_; }

    // NowPlayingCenter
    void setNowPlayingInfo(const NowPlayingInfo& info) override;
    void setPlaybackState(PlaybackState state) override;
    void setVolume(double volume) override;
    void setCommandsEnabled(bool enabled) override;

    // RemoteCommandCenter
    void addHandler(RemoteCommand command, RemoteCommandHandler handler) override;
    void setPreferredIntervals(RemoteCommand command, std::vector<double> seconds) override;
    std::vector<double> preferredIntervals(RemoteCommand command) const;

    // Used by the D-Bus adaptors.
    QString playbackStatus() const { return status_; }
    QVariantMap metadata() const { return metadata_; }
    qlonglong positionMicroseconds() const;
    double volume() const { return volume_; }
    bool commandsEnabled() const { return commandsEnabled_; }
    // Volume written over the bus: handed to the core, which clamps it and publishes the result.
    void changeVolumeFromBus(double volume);
    // Runs the handlers registered for the command; none registered counts as failure.
    CommandStatus dispatch(RemoteCommand command, std::optional<double> interval = std::nullopt);
    void seekBy(qlonglong offsetMicroseconds);
    void setPositionTo(const QString& trackId, qlonglong positionMicroseconds);
    // Play: the play command; its failure becomes a D-Bus error reply.
    void playFromBus();
    void quit();
    void openUri();
    void emitSeeked();
    const QString& desktopEntry() const { return desktopEntry_; }

  private:
    void emitChanged(const QString& interface, const QVariantMap& changed);

    Hooks hooks_;
    QString desktopEntry_;
    QString busName_;
    QString status_ = QStringLiteral("Stopped");
    QVariantMap metadata_;
    double volume_ = 1;
    bool commandsEnabled_ = false;
    std::optional<NowPlayingInfo> info_;
    unsigned trackCounter_ = 0;
    std::map<RemoteCommand, std::vector<RemoteCommandHandler>> handlers_;
    std::map<RemoteCommand, std::vector<double>> intervals_;
    MprisRoot* root_ = nullptr;
    MprisPlayer* player_ = nullptr;
};

} // namespace wavlet
