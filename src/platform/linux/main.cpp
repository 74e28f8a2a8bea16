// SPDX-License-Identifier: GPL-3.0-or-later
// Process entry of the Linux build: reads the command line, makes sure one Wavlet runs per
// session, builds the desktop adapters and hands them to the core.

#include "Diagnostics.h"
#include "dr/DesktopTrackNotifier.h"
#include "dr/DrRadioClient.h"
#include "draw/DrawProgram.h"
#include "gio/HotkeyHandOver.h"
#include "mpris/MprisService.h"
#include "net/SoupHttpClient.h"
#include "playhost/HostedPlayerFactory.h"
#include "portal/DesktopSleepInhibitor.h"
#include "portal/HotkeyRelay.h"
#include "portal/SessionHotkeys.h"
#include "qt/ApplicationService.h"
#include "qt/Notifications.h"
#include "qt/QtAlarm.h"
#include "qt/QtApplication.h"
#include "qt/QtLocalizer.h"
#include "qt/QtNotificationCenter.h"
#include "qt/QtScheduler.h"
#include "qt/QtStatusItem.h"
#include "qt/QtTaskRunner.h"
#include "qt/TrayIconSet.h"
#include "qt/WidgetsModule.h"
#include "shell/AppDelegate.h"
#include "update/UpdateChecker.h"
#include "x11/XEmbedTrayProbe.h"
#include "x11/XcbClipboard.h"
#include "xdg/AtomicFile.h"
#include "xdg/JsonSettingsStore.h"
#include "xdg/XdgLoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace
{

// How long a second start waits for the first to answer before it gives up and ends anyway.
constexpr int kActivateTimeoutMilliseconds = 800;
// How long a start with no tray of either kind waits for one (trayAtStart).
constexpr int kTrayWaitMilliseconds = 3000;

// How long `wavlet --hotkey N` waits for a Wavlet to take the press: one the bus starts for it
// may first wait for the panel's tray (kTrayWaitMilliseconds) and then set itself up.
constexpr int kHandOverTimeoutMilliseconds = 15000;

constexpr char kUsage[] = "Usage: wavlet [--verbose] [--hotkey N]\n"
                          "A tray player for the live radio channels of DR.\n"
                          "\n"
                          "  -h, --help      show this help and exit\n"
                          "  -V, --version   show the version and exit\n"
                          "  -v, --verbose   write diagnostics to stderr (same as WAVLET_VERBOSE=1)\n"
                          "      --hotkey N  play the channel on hotkey N (1 to 5), as Alt+N does, in the\n"
                          "                  running Wavlet, or start Wavlet and play it\n";

// Set once the listener has been told where Wavlet's GNOME shortcuts are.
constexpr char kDesktopShortcutsAnnouncedKey[] = "desktopShortcutsAnnounced";

// The hotkey's number from the command line: digits only, 1 to kHotkeyCount.
std::optional<int> hotkeyNumber(std::string_view text)
{
    if (text.size() != 1 || text[0] < '1' || text[0] > '0' + wavlet::kHotkeyCount)
        return std::nullopt;
    return text[0] - '0';
}

// Set when Qt's platform plugin has said that it could not reach the display server.
bool displayUnreachable = false;

// Qt ends the process from inside QApplication when no platform plugin starts. When the plugin
// said before that the display server is out of reach, that is the cause, in one line and a plain
// exit code; any other fatal message (a plugin that does not load, say) is shown as Qt words it.
// Everything else Qt says is shown only when asked for.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Our own domains: their filter rules have decided already.
    if (type == QtDebugMsg && context.category && std::strncmp(context.category, "wavlet", 6) == 0) {
        std::fprintf(stderr, "%s: %s\n", context.category, qPrintable(message));
        return;
    }
    if (type == QtFatalMsg) {
        if (displayUnreachable) {
            std::fprintf(stderr, "wavlet: cannot open the display\n");
            if (verbose())
                std::fprintf(stderr, "wavlet: %s\n", qPrintable(message));
        } else {
            std::fprintf(stderr, "wavlet: %s\n", qPrintable(message));
        }
        std::fflush(stderr);
        _exit(1);
    }
    // The xcb plugin's and the Wayland plugin's words for a display server they cannot reach.
    if (message.startsWith(QLatin1String("could not connect to display")) ||
        message.startsWith(QLatin1String("Failed to create wl_display")))
        displayUnreachable = true;
    if (verbose())
        std::fprintf(stderr, "wavlet: %s\n", qPrintable(message));
}

bool hasDisplay()
{
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true; // offscreen, vnc and the like need no display server
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// One Wavlet per user session: one icon, one set of hotkeys, one MPRIS name. The lock is held
// by the open descriptor and released by the kernel when the process ends, however it ends.
// Answers false when another process holds it.
bool takeInstanceLock()
{
    // Qt answers $XDG_RUNTIME_DIR, or a private folder of its own where that is unset; empty only
    // when neither can be had safely.
    std::string dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
    if (dir.empty())
        dir = "/tmp";
    const std::string path = dir + "/wavlet-" + std::to_string(getuid()) + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Without a lock file we cannot tell; running twice beats not running at all.
        note("cannot open %s: %s", path.c_str(), std::strerror(errno));
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno != EWOULDBLOCK;
    return true; // fd stays open for the whole run
}

// Names the services this build lacks; empty when every one is there.
std::string missingServices(const wavlet::Platform& p)
{
    std::string missing;
    const auto need = [&missing](const auto& service, const char* name) {
        if (!service)
            missing += std::string(missing.empty() ? "" : ", ") + name;
    };
    need(p.app, "application");
    need(p.statusBar, "status bar");
    need(p.notifications, "notifications");
    need(p.playback.players, "player");
    need(p.playback.nowPlaying, "now playing");
    need(p.playback.remoteCommands, "remote commands");
    need(p.playback.http, "http");
    need(p.playback.tasks, "tasks");
    need(p.playback.settings, "settings");
    need(p.playback.scheduler, "scheduler");
    need(p.playback.inhibitor, "sleep inhibitor");
    need(p.shell.localizer, "localizer");
    need(p.shell.settings, "settings");
    need(p.shell.hotkeys, "hotkeys");
    need(p.shell.loginItem, "login item");
    need(p.shell.updaters, "updater");
    return missing;
}

enum class Tray
{
    StatusNotifier,
    XEmbed,
    None,
};

// The kind of tray on the desktop. Started with the session, Wavlet may be a moment ahead of the
// panel: with neither kind there yet it waits a little for one, since guessing XEmbed would keep
// Qt Gui and the widgets resident all day (some 12 MB) for a tray that then speaks D-Bus.
Tray trayAtStart()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTrayWaitMilliseconds);
    for (;;) {
        if (wavlet::QtStatusItem::watcherPresentAtStart())
            return Tray::StatusNotifier;
        if (wavlet::xembedTrayOnDisplay())
            return Tray::XEmbed;
        if (std::chrono::steady_clock::now() >= deadline)
            return Tray::None;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<int> hotkey;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "-V" || arg == "--version") {
            std::printf("wavlet %s\n", WAVLET_VERSION);
            return 0;
        }
        if (arg == "-v" || arg == "--verbose") {
            // The adapters read the environment, so one switch reaches them all.
            ::setenv("WAVLET_VERBOSE", "1", 1);
            continue;
        }
        if (arg == "--hotkey" || arg.rfind("--hotkey=", 0) == 0) {
            const bool joined = arg != "--hotkey";
            if (!joined && i + 1 >= argc) {
                std::fprintf(stderr, "wavlet: --hotkey needs the hotkey's number, 1 to %d\n", wavlet::kHotkeyCount);
                return 2;
            }
            const std::string value = joined ? arg.substr(std::strlen("--hotkey=")) : argv[++i];
            hotkey = hotkeyNumber(value);
            if (!hotkey) {
                std::fprintf(stderr, "wavlet: there is no hotkey '%s': the hotkeys are 1 to %d\n", value.c_str(),
                             wavlet::kHotkeyCount);
                return 2;
            }
            continue;
        }
        std::fprintf(stderr, "wavlet: unknown option '%s'\n%s", argv[i], kUsage);
        return 2;
    }

    // A desktop shortcut running `wavlet --hotkey N` is answered by the Wavlet that runs (or
    // that the bus starts from its service file) before anything here waits for a tray.
    if (hotkey) {
        std::string error;
        switch (wavlet::handHotkeyToRunning(*hotkey, kHandOverTimeoutMilliseconds, &error)) {
        case wavlet::HandOver::Done:
            return 0;
        case wavlet::HandOver::Failed:
            std::fprintf(stderr, "wavlet: the running Wavlet did not take hotkey %d: %s\n", *hotkey, error.c_str());
            return 1;
        case wavlet::HandOver::NoneRunning:
            break; // this process becomes the Wavlet of the session and plays it
        }
    }

    qInstallMessageHandler(messageHandler);
    if (!hasDisplay()) {
        std::fputs("wavlet: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)\n", stderr);
        return 1;
    }

    // A StatusNotifierWatcher on the bus means our own item, drawn by the panel from D-Bus, and
    // no widget in the process. Without one the tray may turn out to be XEmbed, whose icon and
    // menu are widgets and need a QApplication: the widgets are loaded before it is made. (A
    // watcher that comes later is still served by our own item.)
    wavlet::WidgetsModule* widgets = trayAtStart() == Tray::StatusNotifier ? nullptr : wavlet::loadWidgetsModule();
    const std::unique_ptr<QCoreApplication> qapp(widgets ? widgets->makeApplication(argc, argv)
                                                         : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("wavlet"));
    QCoreApplication::setApplicationVersion(QStringLiteral(WAVLET_VERSION));

    // Exported before the name is claimed: a call the bus held for the name while it started us
    // must find the object.
    wavlet::ApplicationService application;
    // One Wavlet per session. The bus name decides where there is a session bus, and a second
    // start hands over to the first, which answers with a notification; the lock file decides
    // where there is none.
    switch (wavlet::ApplicationService::claimName()) {
    case wavlet::ApplicationService::Claim::Owned:
        break;
    case wavlet::ApplicationService::Claim::RunningThere:
        if (hotkey) {
            // Another start took the name a moment ago.
            std::string error;
            if (wavlet::handHotkeyToRunning(*hotkey, kHandOverTimeoutMilliseconds, &error) == wavlet::HandOver::Done)
                return 0;
            std::fprintf(stderr, "wavlet: the running Wavlet did not take hotkey %d: %s\n", *hotkey, error.c_str());
            return 1;
        }
        wavlet::ApplicationService::activateRunning(kActivateTimeoutMilliseconds);
        std::fputs("wavlet: already running\n", stderr);
        return 0;
    case wavlet::ApplicationService::Claim::NoBus:
        if (!takeInstanceLock()) {
            if (hotkey) {
                std::fprintf(stderr, "wavlet: cannot reach the running Wavlet to play hotkey %d: no session bus\n",
                             *hotkey);
                return 1;
            }
            std::fputs("wavlet: already running\n", stderr);
            return 0;
        }
        break;
    }

    auto tasks = std::make_shared<wavlet::QtTaskRunner>();

    wavlet::Platform platform;
    platform.app = std::make_shared<wavlet::QtApplication>();
    platform.playback.tasks = tasks;
    platform.notifications = std::make_shared<wavlet::QtNotificationCenter>();
    platform.shell.localizer = std::make_shared<wavlet::QtLocalizer>();
    // Drawn by wavlet-draw at the first start (and after an upgrade or a new emoji font), read
    // back from the cache folder at every other.
    auto trayIcons = std::make_shared<const wavlet::TrayIconSet>(
        wavlet::TrayIconSet::load(wavlet::xdg::cacheHome() + "/wavlet/tray-icons", wavlet::draw::programBesideThis()));
    auto statusBar = std::make_shared<wavlet::QtStatusBar>(platform.shell.localizer, std::move(trayIcons));
    platform.statusBar = statusBar;
    platform.shell.settings = std::make_shared<wavlet::JsonSettingsStore>();
    platform.playback.settings = platform.shell.settings;
    // Testing aid (README): WAVLET_TIME_SCALE runs the sleep timer's clock faster.
    platform.playback.scheduler =
        std::make_shared<wavlet::QtScheduler>(wavlet::QtScheduler::timeScaleFromEnvironment());
    platform.playback.inhibitor = std::make_shared<wavlet::DesktopSleepInhibitor>();
    platform.shell.loginItem =
        std::make_shared<wavlet::XdgLoginItem>(QCoreApplication::applicationFilePath().toStdString());

    // --- playback: the hosted GStreamer players, SoupHttpClient and MprisService plug in here ---
    // Testing aids (README): another stream host, port allowed, set before any lookup can start;
    // an extra CA trusted by the lookup and by GStreamer (the host reads it from the environment).
    if (const char* host = std::getenv("WAVLET_STREAM_HOST"); host && *host)
        wavlet::overrideStreamHost(host);
    // GStreamer runs in a process of its own, restarted when a plugin crashes it.
    auto players =
        std::make_shared<wavlet::HostedPlayerFactory>(wavlet::HostedPlayerFactory::besideThisProgram(WAVLET_VERSION));
    platform.playback.players = players;
    platform.playback.http = std::make_shared<wavlet::SoupHttpClient>(wavlet::SoupHttpClient::optionsFromEnvironment());
    wavlet::MprisService::Hooks mprisHooks;
    mprisHooks.quit = [app = std::weak_ptr<wavlet::Application>(platform.app)] {
        if (auto a = app.lock())
            a->terminate();
    };
    // Position and SetPosition go through the player controller, like every other command; it
    // exists once the delegate is made, below.
    auto controller = std::make_shared<std::weak_ptr<wavlet::AudioPlayer>>();
    mprisHooks.position = [controller]() -> std::optional<wavlet::MediaTime> {
        if (auto audio = controller->lock())
            return audio->currentTime();
        return std::nullopt;
    };
    mprisHooks.setPosition = [controller](wavlet::MediaTime to) {
        if (auto audio = controller->lock())
            audio->seek(to);
    };
    auto mpris = std::make_shared<wavlet::MprisService>(std::move(mprisHooks));
    platform.playback.nowPlaying = mpris;
    platform.playback.remoteCommands = mpris;
    // --- end playback ---

    // The update check reads its feed with the playlist's HTTP client.
    platform.shell.updaters = std::make_shared<wavlet::UpdateCheckerFactory>(
        wavlet::UpdateCheckerOptions::fromEnvironment(WAVLET_UPDATE_FEED_URL, WAVLET_VERSION), platform.playback.http,
        tasks, platform.shell.localizer, std::make_shared<wavlet::DesktopNotifier>());

    // --- on air: the broadcaster's radio data and what shows it ---
    auto dr = std::make_shared<wavlet::DrRadioClient>(wavlet::DrRadioOptions::read(*platform.shell.settings),
                                                      platform.playback.http, tasks);
    platform.onAir.source = dr;
    // A channel whose built-in address is gone follows DR's channel list.
    platform.playback.streams = dr;
    platform.onAir.clock = std::make_shared<wavlet::SystemClock>();
    platform.onAir.alarm = std::make_shared<wavlet::QtAlarm>();
    platform.onAir.notifier = std::make_shared<wavlet::DesktopTrackNotifier>();
    auto clipboard = std::make_shared<wavlet::XcbClipboard>();
    platform.onAir.clipboard = clipboard;
    // Real seconds, whatever WAVLET_TIME_SCALE does to the sleep timer.
    platform.onAir.scheduler = std::make_shared<wavlet::QtScheduler>();
    // --- end on air ---

    // --- hotkeys: the HotkeyService plugs in here ---
    wavlet::SessionHotkeyOptions hotkeyOptions;
    hotkeyOptions.localizer = platform.shell.localizer;
    hotkeyOptions.program = QCoreApplication::applicationFilePath().toStdString();
    // Said once, the first time Wavlet's keys appear in GNOME's settings.
    auto notices = std::make_shared<wavlet::Notifications>();
    hotkeyOptions.desktopShortcutsCreated = [notices, settings = platform.shell.settings,
                                             localizer = platform.shell.localizer] {
        const auto told = settings->valueForKey(kDesktopShortcutsAnnouncedKey);
        if (told && told->flag() && *told->flag())
            return;
        settings->setValue(kDesktopShortcutsAnnouncedKey, true);
        notices->show(QString::fromStdString(localizer->text("desktop_shortcuts_notice_title")),
                      QString::fromStdString(localizer->text("desktop_shortcuts_notice_body")));
    };
    // Said once a run: a desktop whose dialog the listener cancelled keeps the X grabs.
    hotkeyOptions.portalRefused = [notices, localizer = platform.shell.localizer] {
        notices->show(QString::fromStdString(localizer->text("keyboard_shortcuts")),
                      QString::fromStdString(localizer->text("hotkeys_portal_cancelled")));
    };
    // Presses from outside (`wavlet --hotkey N`, ActivateAction play-hotkey) join the service's.
    auto hotkeys = std::make_shared<wavlet::HotkeyRelay>(
        wavlet::makeSessionHotkeyService(std::move(hotkeyOptions)),
        [](std::function<void()> run) { QTimer::singleShot(0, qApp, std::move(run)); });
    platform.shell.hotkeys = hotkeys;
    if (hotkey)
        hotkeys->press(*hotkey - 1);
    // --- end hotkeys ---

    // A second start, or a launcher's action: the status item says what plays and offers the
    // toggle; a desktop shortcut's `wavlet --hotkey N` presses the hotkey.
    wavlet::ApplicationService::Handlers activation;
    activation.activate = [statusBar] {
        if (auto item = statusBar->item())
            item->announceState();
    };
    activation.playPause = [statusBar] {
        if (auto item = statusBar->item())
            item->togglePlayback();
    };
    activation.playHotkey = [hotkeys](int number) { hotkeys->press(number - 1); };
    application.setHandlers(std::move(activation));

    if (const std::string missing = missingServices(platform); !missing.empty()) {
        std::fprintf(stderr, "wavlet: this build lacks: %s\n", missing.c_str());
        return 1;
    }

    const int result = wavlet::runApplication(
        platform, [controller](const wavlet::AppDelegate& delegate) { *controller = delegate.audioPlayer(); });
    // A line copied in Wavlet outlives it where a clipboard manager runs.
    clipboard->handOver();
    // Nothing is saved at exit. A playlist fetch still in its time-out must not hold up the
    // end of the process, nor run while the statics it may touch are torn down.
    if (!tasks->shutdown(1000)) {
        std::fflush(nullptr);
        _exit(result);
    }
    return result;
}
