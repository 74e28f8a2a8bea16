// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One Wavlet per session: the running one owns the bus name dk.wavlet.Wavlet and answers
// org.freedesktop.Application, so that a second start (from the application menu, or a launcher
// activating the desktop entry over D-Bus) reaches it instead of starting another player.

#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace wavlet
{

class ApplicationService;

class ApplicationAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

  public:
    explicit ApplicationAdaptor(ApplicationService* service);

  public slots:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& actionName, const QVariantList& parameter, const QVariantMap& platformData);

  private:
    ApplicationService* service_;
};

// The object is the D-Bus context, so that the adaptor can refuse a call with an error reply.
class ApplicationService : public QObject, protected QDBusContext
{
    Q_OBJECT

  public:
    static constexpr char kName[] = "dk.wavlet.Wavlet";
    static constexpr char kPath[] = "/dk/wavlet/Wavlet";
    // Pause or resume the current channel; no parameter.
    static constexpr char kPlayPauseAction[] = "play-pause";
    // Play the channel on hotkey N, as pressing Alt+N does; the parameter is N, an int32 from 1
    // to kHotkeyCount (the GNOME shortcuts Wavlet writes run `wavlet --hotkey N`, which sends it).
    static constexpr char kPlayHotkeyAction[] = "play-hotkey";

    enum class Claim
    {
        Owned,        // this process is the one Wavlet of the session
        RunningThere, // another process owns the name
        NoBus,        // no session bus, or it refused: the caller guards some other way
    };
    // Asks the session bus for the name, without queueing for it.
    static Claim claimName();
    // Activates the Wavlet that owns the name; false when it did not answer within the time.
    static bool activateRunning(int timeoutMilliseconds);

    struct Handlers
    {
        std::function<void()> activate;
        std::function<void()> playPause;
        std::function<void(int hotkey)> playHotkey;
    };
    // Exported at once, so that a call the bus queued for the name while this process was
    // being started finds the object as soon as the name is claimed. Calls are handled from the
    // event loop, so handlers set before it runs see every one.
    explicit ApplicationService(QObject* parent = nullptr);
    ~ApplicationService() override;
    void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }
    bool exported() const { return exported_; }

  private:
    friend class ApplicationAdaptor;
    void activateAction(const QString& actionName, const QVariantList& parameter);
    Handlers handlers_;
    bool exported_ = false;
};

} // namespace wavlet
