// SPDX-License-Identifier: GPL-3.0-or-later
// Master playlists a server may send, against the real HTTP client and the lookup: each one
// must end within the client's time-out and leave the player on the master playlist address.
// The server is tests/reliability/hostile_origin.py on 127.0.0.1, one behaviour per channel.
//
// The player, Now Playing and remote commands are recording stand-ins: what is under test is the
// fetch, the text handling and the fall-back, and the address the player is made for.

#include "fakes/FakeNowPlayingCenter.h"
#include "fakes/FakePlayer.h"
#include "fakes/FakeRemoteCommandCenter.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSettingsStore.h"
#include "fakes/FakeSleepInhibitor.h"
#include "model/DRChannel.h"
#include "net/SoupHttpClient.h"
#include "playback/AudioPlayer.h"
#include "qt/QtTaskRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
using wavlet::AudioPlayer;
using wavlet::DRChannel;
using wavlet::SoupHttpClient;

constexpr char kHostName[] = "live.hostile.localhost";

struct Case
{
    const char* name;
    const char* channel;
    const char* mode;
};

// What each channel's master playlist request gets. Every hostile body but "garbage" also holds a
// good variant line after the hostile one, so only a lookup that stops at the hostile line, or
// refuses the whole body, falls back.
const Case kCases[] = {
    {"binary garbage", "p1", "garbage"},
    {"invalid UTF-8 beside a good line", "p2", "invalid-utf8"},
    {"a 50 MB body with a good first line", "p3", "huge-body"},
    {"a gzip body that unpacks to 100 MB", "p4bornholm", "gzip-bomb"},
    {"a line of 10 MB", "p4esbjerg", "long-line"},
    {"NUL bytes inside the matching line", "p4fyn", "nul-bytes"},
    {"a file:// line on the domain", "p4kobenhavn", "file-scheme"},
    {"a data: line", "p4midtvest", "data-scheme"},
    {"a javascript: line", "p4nordjylland", "javascript-scheme"},
    {"relative paths naming the domain", "p4sjaelland", "relative"},
    {"a matching line pointing at another host", "p4syd", "other-host"},
    {"a redirect loop", "p4trekanten", "redirect-loop"},
    {"a redirect to file://", "p4ostjylland", "redirect-file"},
    {"a server that never answers", "p5bornholm", "never-answers"},
    {"a body that trickles forever", "p5fyn", "trickle"},
};

class HostileOrigin
{
  public:
    HostileOrigin()
    {
        std::string command = "exec /usr/bin/python3 " WAVLET_RELIABILITY_DIR "/hostile_origin.py --host ";
        command += kHostName;
        for (const Case& c : kCases)
            command += std::string(" --case ") + c.channel + "=" + c.mode;
        command += " --case p6=normal";
        int fds[2], input[2];
        if (::pipe(fds) != 0 || ::pipe2(input, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // The server ends when its input does, so it goes with this process however it ends.
            ::dup2(input[0], 0);
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        ::close(input[0]);
        input_ = input[1];
        FILE* out = ::fdopen(fds[0], "r");
        char line[4096] = {};
        if (out && std::fgets(line, sizeof line, out)) {
            const std::string text = line;
            port_ = std::stoi(field(text, "\"port\": "));
            silentPort_ = std::stoi(field(text, "\"silent_port\": "));
            const std::string ca = field(text, "\"ca_file\": \"");
            caFile_ = ca.substr(0, ca.find('"'));
        }
        if (out)
            std::fclose(out);
    }

    ~HostileOrigin()
    {
        if (input_ >= 0)
            ::close(input_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    bool ready() const { return port_ > 0 && !caFile_.empty(); }
    int port() const { return port_; }
    int silentPort() const { return silentPort_; }
    const std::string& caFile() const { return caFile_; }

  private:
    static std::string field(const std::string& text, const std::string& key)
    {
        const auto at = text.find(key);
        return at == std::string::npos ? std::string("0") : text.substr(at + key.size());
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int port_ = 0;
    int silentPort_ = 0;
    std::string caFile_;
};

HostileOrigin* origin = nullptr;

struct Outcome
{
    std::string url; // the address the player was made for; empty when none was made
    double seconds = 0;
};

// Plays the channel through the real lookup and waits for the player to be made.
Outcome playThroughLookup(const DRChannel& channel, SoupHttpClient::Options options, std::chrono::seconds limit)
{
    auto players = std::make_shared<wavlet::fakes::FakePlayerFactory>();
    auto tasks = std::make_shared<wavlet::QtTaskRunner>();
    wavlet::PlaybackServices services;
    services.players = players;
    services.nowPlaying = std::make_shared<wavlet::fakes::FakeNowPlayingCenter>();
    services.remoteCommands = std::make_shared<wavlet::fakes::FakeRemoteCommandCenter>();
    services.http = std::make_shared<SoupHttpClient>(std::move(options));
    services.tasks = tasks;
    services.settings = std::make_shared<wavlet::fakes::FakeSettingsStore>();
    services.scheduler = std::make_shared<wavlet::fakes::FakeScheduler>();
    services.inhibitor = std::make_shared<wavlet::fakes::FakeSleepInhibitor>();
    auto player = AudioPlayer::create(services);

    QElapsedTimer timer;
    timer.start();
    player->play(channel);
    while (players->made.empty() && timer.elapsed() < std::chrono::milliseconds(limit).count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    Outcome outcome;
    outcome.seconds = timer.elapsed() / 1000.0;
    if (!players->made.empty())
        outcome.url = players->made.front()->url;
    tasks->shutdown(5000);
    return outcome;
}

SoupHttpClient::Options shortTimeouts()
{
    SoupHttpClient::Options options;
    options.extraCaFile = origin->caFile();
    options.connectTimeoutSeconds = 2;
    options.totalTimeoutSeconds = 3;
    return options;
}

class HostilePlaylists : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(origin && origin->ready()) << "hostile_origin.py did not start"; }
};

TEST_F(HostilePlaylists, AWellFormedMasterGivesTheRewindableVariant)
{
    // The control case: the same client and server, a master playlist as the broadcaster sends it.
    const DRChannel channel = *wavlet::channelWithId("p6");
    const Outcome outcome = playThroughLookup(channel, shortTimeouts(), 10s);
    EXPECT_EQ(outcome.url, "https://" + std::string(wavlet::streamHost()) + "/hls/live/2118698/p6/playlist.m3u8");
}

TEST_F(HostilePlaylists, EveryHostileMasterFallsBackToTheMasterAddressWithinTheTimeOut)
{
    const SoupHttpClient::Options options = shortTimeouts();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(wavlet::channelWithId(c.channel));
        const DRChannel channel = *wavlet::channelWithId(c.channel);
        const Outcome outcome = playThroughLookup(channel, options, 20s);
        EXPECT_EQ(outcome.url, channel.masterURL());
        // The whole request is bounded by the client's time-out; a little for the hand-off.
        EXPECT_LT(outcome.seconds, double(options.totalTimeoutSeconds) + 1.5);
        std::printf("  %-45s %6.2f s\n", c.name, outcome.seconds);
    }
}

TEST_F(HostilePlaylists, ASilentServerEndsWithinTheDefaultTimeOut)
{
    // The client as the app builds it: a server that takes the request and never answers holds the
    // lookup for the default whole-request time-out, then the master address plays.
    SoupHttpClient::Options options = SoupHttpClient::Options{};
    options.extraCaFile = origin->caFile();
    const DRChannel channel = *wavlet::channelWithId("p5bornholm");
    const Outcome outcome = playThroughLookup(channel, options, 90s);
    EXPECT_EQ(outcome.url, channel.masterURL());
    EXPECT_GT(outcome.seconds, double(options.totalTimeoutSeconds) - 1);
    EXPECT_LT(outcome.seconds, double(options.totalTimeoutSeconds) + 2);
    std::printf("  never answers, default client: %.2f s\n", outcome.seconds);
}

TEST_F(HostilePlaylists, AServerThatNeverStartsTlsEndsWithinTheConnectTimeOut)
{
    SoupHttpClient::Options options = shortTimeouts();
    options.totalTimeoutSeconds = 30;
    SoupHttpClient client(options);
    const auto start = std::chrono::steady_clock::now();
    const auto body = client.get("https://" + std::string(kHostName) + ":" + std::to_string(origin->silentPort()) +
                                 "/hls/live/2118698/p1/masterab.m3u8");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(body.has_value());
    EXPECT_LT(seconds, double(options.connectTimeoutSeconds) + 1.5);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no server.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    HostileOrigin server;
    origin = &server;
    if (server.ready())
        wavlet::overrideStreamHost(std::string(kHostName) + ":" + std::to_string(server.port()));
    const int result = RUN_ALL_TESTS();
    origin = nullptr;
    return result;
}
