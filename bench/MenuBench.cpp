// SPDX-License-Identifier: GPL-3.0-or-later
// Micro-benchmarks of the menu: a whole rebuild as the running program does it after each state
// change (the bindings read 29 times, the new model compared with the one the status item
// exports over D-Bus and the change sent), the same rebuild without Qt, one settings read, the
// tray's icon drawn for a new condition, and the QMenu an XEmbed tray or a popup is made from.
//
// Runs under a display: bench/run.sh starts it inside a private Xvfb and session bus with a
// StatusNotifierWatcher, so the status item exports each new menu over D-Bus as it does on a
// desktop. QT_QPA_PLATFORM=offscreen works too (then the item only keeps the model for a tray to come).

#include "draw/TrayIcon.h"
#include "fakes/FakeHotkeyService.h"
#include "fakes/FakeHttpClient.h"
#include "fakes/FakeNowPlayingCenter.h"
#include "fakes/FakeOnAir.h"
#include "fakes/FakePlayer.h"
#include "fakes/FakeRemoteCommandCenter.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSleepInhibitor.h"
#include "fakes/FakeStatusItem.h"
#include "fakes/FakeTaskRunner.h"
#include "fakes/FakeUpdater.h"
#include "onair/NowOnAir.h"
#include "platform/Platform.h"
#include "playback/AudioPlayer.h"
#include "portal/SessionHotkeys.h"
#include "qt/MenuDispatch.h"
#include "qt/QtLocalizer.h"
#include "qt/QtStatusItem.h"
#include "qt/WidgetsModule.h"
#include "shell/MenuManager.h"
#include "xdg/JsonSettingsStore.h"
#include "xdg/XdgLoginItem.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QMenu>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace
{

using namespace wavlet;

// A throwaway configuration folder: the settings file and the autostart entry live there.
struct ConfigHome
{
    ConfigHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "wavlet-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
        ::setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    }
    ~ConfigHome() { std::filesystem::remove_all(path); }
    std::string path;
};

ConfigHome* configHome = nullptr;

// The program's menu controller on the real adapters; only the playback services, which a
// rebuild does not reach, are the recording stand-ins.
struct Shell
{
    // With the listening section: DR's data for the channel is known, ten tracks of the last
    // hour, the programme, and the listener 155 s behind live.
    explicit Shell(bool withQt, bool withSection = false)
    {
        auto localizer = std::make_shared<QtLocalizer>("en");
        settings = std::make_shared<JsonSettingsStore>(configHome->path + "/wavlet");
        ShellServices shell;
        shell.localizer = localizer;
        shell.settings = settings;
        shell.loginItem = std::make_shared<XdgLoginItem>("/usr/bin/wavlet");
        shell.updaters = std::make_shared<fakes::FakeUpdaterFactory>();
        if (withQt) {
            shell.hotkeys = makeSessionHotkeyService({localizer});
            statusItem = QtStatusBar(localizer, nullptr).statusItem(-1);
        } else {
            shell.hotkeys = std::make_shared<fakes::FakeHotkeyService>();
            fakeItem = std::make_shared<fakes::FakeStatusItem>();
            statusItem = fakeItem;
        }
        auto remoteCommands = std::make_shared<fakes::FakeRemoteCommandCenter>();
        player = AudioPlayer::create(PlaybackServices{players, std::make_shared<fakes::FakeNowPlayingCenter>(),
                                                      remoteCommands, std::make_shared<fakes::FakeHttpClient>(), tasks,
                                                      shell.settings, std::make_shared<fakes::FakeScheduler>(),
                                                      std::make_shared<fakes::FakeSleepInhibitor>()});
        menu = MenuManager::create(statusItem, player, shell);
        if (withSection) {
            OnAirServices onAirServices{source, clock, std::make_shared<fakes::FakeAlarm>(), nullptr,
                                        std::make_shared<fakes::FakeClipboard>()};
            onAirServices.scheduler = std::make_shared<fakes::FakeScheduler>();
            onAir = NowOnAir::create(player, onAirServices, shell.settings, localizer);
            onAir->attach();
            menu->setOnAir(onAir);
        }
        menu->start();
        // A channel is current, so the check mark and the status title are drawn as well.
        player->play(menu->channels()[withSection ? 2 : 1]);
        if (withSection)
            feedSection();
    }

    void feedSection()
    {
        tasks->runNewest(); // the stream lookup: a player is made
        auto stream = players->last();
        stream->seekableRanges = {{MediaTime::zero(), MediaTime::make(3600, 1)}};
        stream->currentTime = MediaTime::make(3600 - 155, 1);
        const std::string id = "urn:dr:radio:channel:p3";
        fakes::FakeOnAirSource::answer(
            source->channelAnswers,
            std::optional(std::vector<OnAirChannel>{
                {id, "p3", "DR P3", {"https://x.akamaized.net/hls/live/2118698/p3/masterab.m3u8"}, ""}}));
        const UnixMillis now = clock->now;
        fakes::FakeOnAirSource::answer(
            source->programmeAnswers,
            std::optional(std::vector<Programme>{{"Morgenhyrderne", "p3", id, now - 1800'000, now + 1800'000}}));
        std::vector<Track> tracks;
        for (int i = 0; i < 14; ++i)
            tracks.push_back(Track{"Song number " + std::to_string(i),
                                   "An Artist & Band",
                                   now - (i * 240 + 30) * 1000,
                                   220'000,
                                   false,
                                   {},
                                   "urn:dr:music:track:" + std::to_string(i)});
        fakes::FakeOnAirSource::answer(source->trackAnswers, std::optional(std::move(tracks)));
    }

    // What follows every change of the player's state in the program.
    void rebuild()
    {
        menu->rebuildMenu();
        if (fakeItem)
            fakeItem->menus.clear();
    }

    ~Shell() { tasks->discardAll(); } // the lookup left waiting holds the player controller

    std::shared_ptr<fakes::FakeTaskRunner> tasks = std::make_shared<fakes::FakeTaskRunner>();
    std::shared_ptr<fakes::FakePlayerFactory> players = std::make_shared<fakes::FakePlayerFactory>();
    std::shared_ptr<fakes::FakeOnAirSource> source = std::make_shared<fakes::FakeOnAirSource>();
    std::shared_ptr<fakes::FakeClock> clock = [] {
        auto c = std::make_shared<fakes::FakeClock>();
        c->now = 1'797'514'320'000;
        return c;
    }();
    std::shared_ptr<NowOnAir> onAir;
    std::shared_ptr<JsonSettingsStore> settings;
    std::shared_ptr<StatusItem> statusItem;
    std::shared_ptr<fakes::FakeStatusItem> fakeItem;
    std::shared_ptr<AudioPlayer> player;
    std::shared_ptr<MenuManager> menu;
};

void BM_RebuildMenu(benchmark::State& state)
{
    Shell shell(true);
    QApplication::processEvents();
    for (auto _ : state) {
        shell.rebuild();
        // The tray's D-Bus export and the old menu's deletion run from the event loop; outside
        // QApplication::exec() deferred deletions need asking for.
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_RebuildMenu)->Unit(benchmark::kMicrosecond);

void BM_RebuildMenuModelOnly(benchmark::State& state)
{
    Shell shell(false);
    for (auto _ : state)
        shell.rebuild();
}
BENCHMARK(BM_RebuildMenuModelOnly)->Unit(benchmark::kMicrosecond);

// The same two with the listening section under the on-air line.
void BM_RebuildMenuWithListeningSection(benchmark::State& state)
{
    Shell shell(true, true);
    QApplication::processEvents();
    for (auto _ : state) {
        shell.rebuild();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_RebuildMenuWithListeningSection)->Unit(benchmark::kMicrosecond);

void BM_RebuildMenuWithListeningSectionModelOnly(benchmark::State& state)
{
    Shell shell(false, true);
    for (auto _ : state)
        shell.rebuild();
}
BENCHMARK(BM_RebuildMenuWithListeningSectionModelOnly)->Unit(benchmark::kMicrosecond);

// The model of one rebuild made into a QMenu with its submenus, and deleted: the XEmbed tray's
// menu when its shape changes, and the popup a host may ask for.
void BM_RenderMenu(benchmark::State& state)
{
    Shell shell(false);
    shell.menu->rebuildMenu();
    const std::shared_ptr<const Menu> model = shell.fakeItem->menu();
    for (auto _ : state)
        delete wavlet_widgets_module(&dispatchMenuItem)->renderMenu(model);
}
BENCHMARK(BM_RenderMenu)->Unit(benchmark::kMicrosecond);

void BM_SettingsRead(benchmark::State& state)
{
    Shell shell(false); // seeds the bindings, so the file holds what it holds in use
    for (auto _ : state)
        benchmark::DoNotOptimize(shell.settings->arrayForKey("hotkeyChannels"));
}
BENCHMARK(BM_SettingsRead)->Unit(benchmark::kMicrosecond);

// The tray's icon at every size for one condition: drawn when the condition changes, never at a
// rebuild.
void BM_TrayIcon(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(trayIconImages(PlaybackCondition::Paused, 1.0));
}
BENCHMARK(BM_TrayIcon)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    ConfigHome home;
    configHome = &home;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
