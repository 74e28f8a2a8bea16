// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One Wavlet per session: the running one owns the bus name dk.wavlet.Wavlet and answers
// org.freedesktop.Application, so that a second start (from the application menu, or a launcher
// activating the desktop entry over D-Bus) reaches it instead of starting another player.

#include <QDBusAbstractAdaptor>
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

class ApplicationService : public QObject
{
    Q_OBJECT

  public:
    static constexpr char kName[] = "dk.wavlet.Wavlet";
    static constexpr char kPath[] = "/dk/wavlet/Wavlet";
    // The one action offered: pause or resume the current channel.
    static constexpr char kPlayPauseAction[] = "play-pause";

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
        std::function<void(const QString& action)> activateAction;
    };
    explicit ApplicationService(Handlers handlers, QObject* parent = nullptr);
    ~ApplicationService() override;
    bool exported() const { return exported_; }

  private:
    friend class ApplicationAdaptor;
    Handlers handlers_;
    bool exported_ = false;
};

} // namespace wavlet
