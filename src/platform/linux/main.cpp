// Process entry of the Linux build: reads the command line, makes sure one Wavlet runs per
// session, builds the desktop adapters and hands them to the core.

#include "Diagnostics.h"
#include "mpris/MprisService.h"
#include "net/CurlHttpClient.h"
#include "playhost/HostedPlayerFactory.h"
#include "portal/SessionHotkeys.h"
#include "qt/QtApplication.h"
#include "qt/QtDrawing.h"
#include "qt/QtLocalizer.h"
#include "qt/QtNotificationCenter.h"
#include "qt/QtStatusItem.h"
#include "qt/QtTaskRunner.h"
#include "shell/AppDelegate.h"
#include "update/UpdateChecker.h"
#include "xdg/JsonSettingsStore.h"
#include "xdg/XdgLoginItem.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace
{

using wavlet::note;
using wavlet::verbose;

constexpr char kUsage[] = "Usage: wavlet [--verbose]\n"
                          "A tray player for the live radio channels of DR.\n"
                          "\n"
                          "  -h, --help     show this help and exit\n"
                          "  -V, --version  show the version and exit\n"
                          "  -v, --verbose  write diagnostics to stderr (same as WAVLET_VERBOSE=1)\n";

// Qt ends the process from inside QApplication when it cannot reach the display; turn that into
// one line and a plain exit code. Everything else Qt says is shown only when asked for.
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "wavlet: cannot open the display\n");
        if (verbose())
            std::fprintf(stderr, "wavlet: %s\n", qPrintable(message));
        std::fflush(stderr);
        _exit(1);
    }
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
    std::string dir;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        dir = runtime;
    else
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
    need(p.shell.drawing, "drawing");
    need(p.shell.localizer, "localizer");
    need(p.shell.settings, "settings");
    need(p.shell.hotkeys, "hotkeys");
    need(p.shell.loginItem, "login item");
    need(p.shell.updaters, "updater");
    return missing;
}

} // namespace

int main(int argc, char** argv)
{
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
        std::fprintf(stderr, "wavlet: unknown option '%s'\n%s", argv[i], kUsage);
        return 2;
    }

    qInstallMessageHandler(messageHandler);
    if (!hasDisplay()) {
        std::fputs("wavlet: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)\n", stderr);
        return 1;
    }
    if (!takeInstanceLock()) {
        std::fputs("wavlet: already running\n", stderr);
        return 0;
    }

    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("wavlet"));
    QApplication::setApplicationVersion(QStringLiteral(WAVLET_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("dk.wavlet.Wavlet"));

    auto tasks = std::make_shared<wavlet::QtTaskRunner>();

    wavlet::Platform platform;
    platform.app = std::make_shared<wavlet::QtApplication>();
    platform.playback.tasks = tasks;
    platform.statusBar = std::make_shared<wavlet::QtStatusBar>();
    platform.notifications = std::make_shared<wavlet::QtNotificationCenter>();
    platform.shell.drawing = std::make_shared<wavlet::QtDrawing>();
    platform.shell.localizer = std::make_shared<wavlet::QtLocalizer>();
    platform.shell.settings = std::make_shared<wavlet::JsonSettingsStore>();
    platform.shell.loginItem =
        std::make_shared<wavlet::XdgLoginItem>(QCoreApplication::applicationFilePath().toStdString());

    // --- playback: the hosted GStreamer players, CurlHttpClient and MprisService plug in here ---
    // Testing aids (README): another stream host, port allowed, set before any lookup can start;
    // an extra CA trusted by the lookup and by GStreamer (the host reads it from the environment).
    if (const char* host = std::getenv("WAVLET_STREAM_HOST"); host && *host)
        wavlet::overrideStreamHost(host);
    // GStreamer runs in a process of its own, restarted when a plugin crashes it.
    auto players =
        std::make_shared<wavlet::HostedPlayerFactory>(wavlet::HostedPlayerFactory::besideThisProgram(WAVLET_VERSION));
    platform.playback.players = players;
    platform.playback.http = std::make_shared<wavlet::CurlHttpClient>(wavlet::CurlHttpClient::optionsFromEnvironment());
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

    // --- hotkeys: the HotkeyService plugs in here ---
    platform.shell.hotkeys = wavlet::makeSessionHotkeyService(platform.shell.localizer);
    // --- end hotkeys ---

    if (const std::string missing = missingServices(platform); !missing.empty()) {
        std::fprintf(stderr, "wavlet: this build lacks: %s\n", missing.c_str());
        return 1;
    }

    const int result = wavlet::runApplication(
        platform, [controller](const wavlet::AppDelegate& delegate) { *controller = delegate.audioPlayer(); });
    // Nothing is saved at exit. A playlist fetch still in its time-out must not hold up the
    // end of the process, nor run while the statics it may touch are torn down.
    if (!tasks->shutdown(1000)) {
        std::fflush(nullptr);
        _exit(result);
    }
    return result;
}
