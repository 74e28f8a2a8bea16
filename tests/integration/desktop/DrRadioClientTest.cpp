// SPDX-License-Identifier: GPL-3.0-or-later
// The DR radio data client against the fake of DR's service (tests/fixtures/dr_api.py) over real
// HTTPS with its throwaway CA: DR's shapes read right, every failure giving nothing, the channel
// list from the disk cache when DR cannot be read, and logos that must be images.

#include "dr/DrRadioClient.h"
#include "net/CurlHttpClient.h"
#include "onair/OnAirData.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace wavlet
{
namespace
{
namespace fs = std::filesystem;

// Runs each task and its hand-off inline: the test's thread is both.
class InlineTasks : public TaskRunner
{
  public:
    void runInBackground(std::function<void()> task) override { task(); }
    void runOnMainAndWait(std::function<void()> step) override { step(); }
};

class FakeDr
{
  public:
    FakeDr()
    {
        char pattern[] = "/tmp/wavlet-dr-test-XXXXXX";
        dir_ = mkdtemp(pattern);
        const std::string out = dir_ + "/ready.json";
        std::vector<std::string> args = {WAVLET_PYTHON3,  WAVLET_DR_SCRIPT,         "--tls-dir",     dir_ + "/tls",
                                         "--stream-host", "live.radio.localhost:1", "--require-key", "k3y"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        std::smatch m;
        for (int i = 0; i < 400 && pid_ > 0; ++i) {
            std::ifstream in(out);
            std::stringstream text;
            text << in.rdbuf();
            json_ = text.str();
            if (json_.find('\n') != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~FakeDr()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string field(const std::string& name) const
    {
        std::smatch m;
        std::regex_search(json_, m, std::regex("\"" + name + "\": \"?([^\",}]+)"));
        return m.size() > 1 ? m[1].str() : std::string();
    }
    void mode(const std::string& mode) const
    {
        CurlHttpClient plain;
        plain.get("http://127.0.0.1:" + field("control_port") + "/mode?mode=" + mode);
    }
    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
    std::string json_;
    pid_t pid_ = -1;
};

FakeDr& dr()
{
    static FakeDr instance;
    return instance;
}

class DrRadioClientTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(dr().field("api").empty()) << "the fake of DR did not start";
        dr().mode("normal");
        CurlHttpClient::Options http;
        http.extraCaFile = dr().field("ca_file");
        http_ = std::make_shared<CurlHttpClient>(http);
        cache_ = dr().dir() + "/cache-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    DrRadioClient client(const std::string& key = "k3y", long timeout = 20)
    {
        DrRadioOptions options;
        options.apiBase = dr().field("api");
        options.imageBase = dr().field("images");
        options.apiKey = key;
        options.cacheFolder = cache_;
        options.timeoutSeconds = timeout;
        return DrRadioClient(options, http_, std::make_shared<InlineTasks>());
    }
    template <typename T> static std::optional<T> await(const std::function<void(OnAirSource::Done<T>)>& call)
    {
        std::optional<T> result;
        call([&](std::optional<T> value) { result = std::move(value); });
        return result;
    }
    std::optional<std::vector<OnAirChannel>> channels(DrRadioClient& c)
    {
        return await<std::vector<OnAirChannel>>([&](auto done) { c.fetchChannels(done); });
    }

    std::shared_ptr<CurlHttpClient> http_;
    std::string cache_;
};

TEST_F(DrRadioClientTest, ReadsChannelsDistrictsProgrammesAndClassicalTracks)
{
    DrRadioClient c = client();
    const auto list = channels(c);
    ASSERT_TRUE(list);
    const OnAirChannel* kbh = channelWithStreamId(*list, "p4kobenhavn");
    ASSERT_NE(kbh, nullptr) << "regional channels nest in their parent's districts";
    EXPECT_EQ(kbh->slug, "p4kbh");
    const OnAirChannel* p6 = channelWithStreamId(*list, "p6");
    ASSERT_NE(p6, nullptr);
    EXPECT_EQ(p6->slug, "p6beat");
    EXPECT_EQ(p6->hlsUrls.size(), 1u) << "the ICY stream is not an HLS address";
    EXPECT_TRUE(fs::exists(cache_ + "/dr-channels.json"));

    const auto programmes = await<std::vector<Programme>>([&](auto done) { c.fetchProgrammes(done); });
    ASSERT_TRUE(programmes);
    const auto p3 =
        std::find_if(programmes->begin(), programmes->end(), [](const Programme& p) { return p.channelSlug == "p3"; });
    ASSERT_NE(p3, programmes->end());
    EXPECT_EQ(p3->title, "Morgenhyrderne");
    EXPECT_EQ(p3->end - p3->start, 3600 * 1000);

    const OnAirChannel* p2 = channelWithStreamId(*list, "p2");
    ASSERT_NE(p2, nullptr);
    const auto tracks = await<std::vector<Track>>([&](auto done) { c.fetchTracks(p2->drId, done); });
    ASSERT_TRUE(tracks);
    ASSERT_FALSE(tracks->empty());
    EXPECT_TRUE(tracks->front().classical);
    EXPECT_EQ(artistLine(tracks->front()), "Carl Nielsen");

    const OnAirChannel* p3channel = channelWithStreamId(*list, "p3");
    const auto p3tracks = await<std::vector<Track>>([&](auto done) { c.fetchTracks(p3channel->drId, done); });
    ASSERT_TRUE(p3tracks);
    const auto noDuration =
        std::find_if(p3tracks->begin(), p3tracks->end(), [](const Track& t) { return t.title == "No Duration"; });
    ASSERT_NE(noDuration, p3tracks->end());
    EXPECT_FALSE(noDuration->durationMs);
    EXPECT_EQ(std::count_if(p3tracks->begin(), p3tracks->end(), [](const Track& t) { return t.title == "Later Song"; }),
              0);
}

TEST_F(DrRadioClientTest, EveryFailureGivesNothingAndTheChannelListComesFromTheCache)
{
    {
        DrRadioClient c = client();
        ASSERT_TRUE(channels(c));
    }
    const struct
    {
        const char* name;
        const char* mode;
        const char* key;
    } cases[] = {
        {"no key where one is wanted (401)", "normal", ""},
        {"service unavailable (503)", "503", "k3y"},
        {"malformed JSON", "malformed", "k3y"},
        {"body over 1 MiB", "huge", "k3y"},
        {"no answer", "hang", "k3y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dr().mode(c.mode);
        DrRadioClient failing = client(c.key, 2);
        EXPECT_FALSE(await<std::vector<Programme>>([&](auto done) { failing.fetchProgrammes(done); }));
        EXPECT_FALSE(await<std::vector<Track>>(
            [&](auto done) { failing.fetchTracks("urn:dr:radio:channel:5fa156d2da351264f87b4634", done); }));
        EXPECT_TRUE(channels(failing)) << "the fresh list on disk is used without asking";
    }

    // A list older than 12 h is asked for again; when DR cannot be read, it still serves.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(13);
    fs::last_write_time(cache_ + "/dr-channels.json", old);
    dr().mode("503");
    DrRadioClient stale = client("k3y", 2);
    EXPECT_TRUE(channels(stale));
    fs::remove(cache_ + "/dr-channels.json");
    EXPECT_FALSE(channels(stale)) << "no list on disk and none from DR";
}

TEST_F(DrRadioClientTest, LogosMustBeImagesAndAreFetchedOnce)
{
    DrRadioClient c = client();
    const auto logo = await<std::string>([&](auto done) { c.fetchImage("urn:dr:radio:image:logo-p3", done); });
    ASSERT_TRUE(logo);
    ASSERT_EQ(logo->rfind("file://" + cache_ + "/logos/", 0), 0u) << *logo;
    std::ifstream png(logo->substr(7), std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");

    dr().mode("503"); // kept: not fetched again
    EXPECT_EQ(await<std::string>([&](auto done) { c.fetchImage("urn:dr:radio:image:logo-p3", done); }), logo);
    dr().mode("normal");
    EXPECT_FALSE(await<std::string>([&](auto done) { c.fetchImage("urn:dr:radio:image:logo-p6beat", done); }))
        << "an HTML page is no image";
    EXPECT_FALSE(await<std::string>([&](auto done) { c.fetchImage("../../etc/passwd", done); }));
}

} // namespace
} // namespace wavlet
