// SPDX-License-Identifier: GPL-3.0-or-later
// The DR radio data client against the fake of DR's service (tests/fixtures/dr_api.py) over real
// HTTPS with its throwaway CA: DR's shapes read right, every failure giving nothing, the channel
// list from the disk cache when DR cannot be read, the key only where it belongs, and logos that
// must be small PNG or JPEG images.

#include "dr/DrRadioClient.h"
#include "dr/LogoCache.h"
#include "net/SoupHttpClient.h"
#include "onair/OnAirData.h"
#include "xdg/JsonSettingsStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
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
    // await() relies on this: its callback writes to a local variable, so the callback must have
    // run before the client call returns.
    void runInBackground(std::function<void()> task) override { task(); }
    void runOnMainAndWait(std::function<void()> step) override { step(); }
};

// Owns the child process and its temporary folder. The child reports its ports and addresses as
// one line of JSON on standard output, which the constructor collects and field() searches.
class FakeDr
{
  public:
    FakeDr()
    {
        // mkdtemp writes the folder's name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/wavlet-dr-test-XXXXXX";
        dir_ = mkdtemp(pattern);
        const std::string out = dir_ + "/ready.json";
        // argv below points into these strings, so the vector must stay alive and unchanged until
        // the spawn has been made.
        std::vector<std::string> args = {WAVLET_PYTHON3,  WAVLET_DR_SCRIPT,         "--tls-dir",     dir_ + "/tls",
                                         "--stream-host", "live.radio.localhost:1", "--require-key", "k3y"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 of the child becomes this file, so what the fake prints can be read here
        // without a pipe that someone has to drain.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // posix_spawn does not search PATH, so the first argument must be a path to the
        // interpreter. On failure pid_ is set to -1, which skips the wait below and the kill in
        // the destructor.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        std::smatch m;
        // Waits at most 400 times 50 ms, about 20 s. Running out of time is not reported here:
        // field() then finds nothing and the assertion in SetUp fails.
        for (int i = 0; i < 400 && pid_ > 0; ++i) {
            std::ifstream in(out);
            std::stringstream text;
            text << in.rdbuf();
            json_ = text.str();
            // The newline ends the fake's line; stopping before it could leave half an object in
            // json_.
            if (json_.find('\n') != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~FakeDr()
    {
        // The guard matters: kill with -1 would signal every process this user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // The child is gone once this returns, so it can no longer write into the folder being
            // removed, and no zombie is left.
            waitpid(pid_, nullptr, 0);
        }
        // The overload with an error code does not throw, as a destructor must not.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // Gives the text of one value from the ready line, or an empty string when the name is not
    // there.
    std::string field(const std::string& name) const
    {
        std::smatch m;
        // Takes strings and numbers alike: "port": 8443 gives 8443, and a quoted value comes
        // without its quotes. It needs exactly one space after the colon and stops at a quote,
        // comma or closing brace, so a value holding one of those is cut short. The quote before
        // the name keeps "port" from matching inside "control_port".
        std::regex_search(json_, m, std::regex("\"" + name + "\": \"?([^\",}]+)"));
        return m.size() > 1 ? m[1].str() : std::string();
    }
    // Sends a command to the fake over plain HTTP on the loopback address, so no CA is needed. A
    // failed request reads as an empty body, not as an error.
    std::string control(const std::string& pathAndQuery) const
    {
        SoupHttpClient plain;
        return plain.get("http://127.0.0.1:" + field("control_port") + pathAndQuery).value_or("");
    }
    // The mode holds until it is set again, also for the tests that follow.
    void mode(const std::string& mode) const { control("/mode?mode=" + mode); }
    // The requests the fake saw from entry `since` on.
    QJsonArray requests(int since = 0) const
    {
        // An empty or unreadable body parses to an empty array, so a failed control request looks
        // like no requests at all. Tests that count therefore ask for an exact number above zero.
        const std::string body = control("/log?since=" + std::to_string(since));
        return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object().value("requests").toArray();
    }
    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
    std::string json_;
    pid_t pid_ = -1;
};

FakeDr& dr()
{
    // Built on first use and destroyed when the program ends, so the interpreter is started once
    // and not for each test.
    static FakeDr instance;
    return instance;
}

class DrRadioClientTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against
        // addresses that are empty.
        ASSERT_FALSE(dr().field("api").empty()) << "the fake of DR did not start";
        // The test before may have ended in another mode, such as "503".
        dr().mode("normal");
        SoupHttpClient::Options http;
        // The fake's certificate is signed by a CA made for the run, which the system's own store
        // does not know.
        http.extraCaFile = dr().field("ca_file");
        http_ = std::make_shared<SoupHttpClient>(http);
        // A folder per test name keeps a channel list or logo stored by one test from answering in
        // another.
        cache_ = dr().dir() + "/cache-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    // The default key is the one the fake was started with; pass an empty key to be refused.
    // Clients made within one test share the cache folder and the HTTP client, so a second one
    // finds on disk what the first one stored.
    DrRadioClient client(const std::string& key = "k3y", long timeout = 20)
    {
        DrRadioOptions options;
        options.apiBase = dr().field("api");
        options.imageBase = dr().field("images");
        options.apiKey = key;
        options.cacheFolder = cache_;
        options.timeoutSeconds = timeout;
        options.drawProgram = WAVLET_DRAW_PROGRAM;
        return DrRadioClient(options, http_, std::make_shared<InlineTasks>());
    }
    // Turns a callback call into a return value. An empty result means the callback got nothing or
    // was not called; the two cannot be told apart here.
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

    std::shared_ptr<SoupHttpClient> http_;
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
    // The list covers several channels, so the entry is looked up by slug and not by position.
    const auto p3 =
        std::find_if(programmes->begin(), programmes->end(), [](const Programme& p) { return p.channelSlug == "p3"; });
    // Must be fatal: the lines below dereference the iterator.
    ASSERT_NE(p3, programmes->end());
    EXPECT_EQ(p3->title, "Morgenhyrderne");
    EXPECT_EQ(p3->channelDrId, "urn:dr:radio:channel:5fa156d2da351264f87b4634");
    // Start and end are in milliseconds, so 3600 * 1000 is a programme of exactly one hour.
    EXPECT_EQ(p3->end - p3->start, 3600 * 1000);

    const OnAirChannel* p2 = channelWithStreamId(*list, "p2");
    ASSERT_NE(p2, nullptr);
    const auto tracks = await<std::vector<Track>>([&](auto done) { c.fetchTracks(p2->drId, done); });
    ASSERT_TRUE(tracks);
    ASSERT_FALSE(tracks->empty());
    EXPECT_TRUE(tracks->front().classical);
    EXPECT_EQ(artistLine(tracks->front()), "Carl Nielsen");
    EXPECT_EQ(tracks->front().drId, "urn:dr:music:track:7700041-1-1") << "what the menu keeps the entry by";

    const OnAirChannel* p3channel = channelWithStreamId(*list, "p3");
    const auto p3tracks = await<std::vector<Track>>([&](auto done) { c.fetchTracks(p3channel->drId, done); });
    ASSERT_TRUE(p3tracks);
    // A track that comes without a duration stays in the list with an empty durationMs; it is
    // neither dropped nor given a zero.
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
        // Fills the disk cache while the fake still answers. The scope ends this client, so the
        // later ones can only have the list from the file.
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
        // Two seconds instead of 20 keeps the "hang" case short, as its requests end only by the
        // time limit.
        DrRadioClient failing = client(c.key, 2);
        // Programmes and tracks have no stored copy to fall back on, unlike the channel list
        // checked last in this loop.
        EXPECT_FALSE(await<std::vector<Programme>>([&](auto done) { failing.fetchProgrammes(done); }));
        EXPECT_FALSE(await<std::vector<Track>>(
            [&](auto done) { failing.fetchTracks("urn:dr:radio:channel:5fa156d2da351264f87b4634", done); }));
        EXPECT_TRUE(channels(failing)) << "the fresh list on disk is used without asking";
    }

    // A list older than 12 h is asked for again; when DR cannot be read, it still serves.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(13);
    // The list's age is taken from the file's modification time, so setting it back 13 hours puts
    // it past the 12-hour limit without waiting.
    fs::last_write_time(cache_ + "/dr-channels.json", old);
    // The loop above ended in "hang"; with 503 the refresh fails at once.
    dr().mode("503");
    DrRadioClient stale = client("k3y", 2);
    EXPECT_TRUE(channels(stale));
    fs::remove(cache_ + "/dr-channels.json");
    // The same client answered with the list a moment ago, so this also shows that it does not go
    // on serving a copy from memory.
    EXPECT_FALSE(channels(stale)) << "no list on disk and none from DR";
}

TEST_F(DrRadioClientTest, AMovedAddressIsKeptPerChannelAndOfferedAfterTheListedOnes)
{
    DrRadioClient c = client();
    const std::vector<std::string> listed = c.streamAddresses("p1");
    ASSERT_EQ(listed.size(), 1u) << "P1's HLS address from DR's channel list";
    c.rememberStreamAddress("p1", "https://a.example/p1/master.m3u8");
    // Written between the two addresses for p1, to show that replacing one channel's entry leaves
    // another's alone.
    c.rememberStreamAddress("p3", "https://a.example/p3/master.m3u8");
    c.rememberStreamAddress("p1", "https://b.example/p1/master.m3u8");
    // The second address for p1 took the place of the first: the result is the listed one followed
    // by b.example, with a.example gone.
    EXPECT_EQ(c.streamAddresses("p1"), (std::vector<std::string>{listed[0], "https://b.example/p1/master.m3u8"}));
    EXPECT_EQ(c.streamAddresses("p3").back(), "https://a.example/p3/master.m3u8") << "another channel's stays";

    // A file that is not JSON holds no address, and the next move writes one that reads.
    std::ofstream(cache_ + "/moved-streams.json") << "{\"p1\": ";
    EXPECT_EQ(c.streamAddresses("p1"), listed);
    c.rememberStreamAddress("p2", "https://c.example/p2/master.m3u8");
    EXPECT_EQ(c.streamAddresses("p2").back(), "https://c.example/p2/master.m3u8");
    // What was remembered for p1 went with the unreadable file, and writing p2 starts afresh
    // without bringing it back.
    EXPECT_EQ(c.streamAddresses("p1"), listed);
}

std::string imageUrn(int n)
{
    char id[64];
    // Pads the number to five hex digits, so 3 ends in 00003 and 99 in 00063. The identifier after
    // the last colon is then 24 digits long, like the channel ones above, and the whole text is 43
    // characters, which fits the buffer.
    std::snprintf(id, sizeof id, "urn:dr:radio:image:7e57a11ce0000000000%05x", n);
    return id;
}

TEST_F(DrRadioClientTest, LogosAreSmallPngOrJpegImagesAskedForAtTheirSizeAndFetchedOnce)
{
    DrRadioClient c = client();
    // The log still holds requests from earlier tests, so only entries after this point are looked
    // at.
    const int mark = dr().requests().size();
    const auto logo = await<std::string>([&](auto done) { c.fetchImage(imageUrn(3), done); });
    ASSERT_TRUE(logo) << "DR's logos are JPEG";
    // rfind from position 0 is a test for a prefix. It is fatal because the next line cuts that
    // prefix off unseen.
    ASSERT_EQ(logo->rfind("file://" + cache_ + "/logos/", 0), 0u) << *logo;
    std::ifstream png(logo->substr(7), std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    // A PNG file starts with the byte 0x89 and then the letters PNG, so the comparison begins at
    // the second byte.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG") << "kept as a PNG of our own making";
    const QJsonArray asked = dr().requests(mark);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0]["query"].toString().toStdString(),
              "im=AspectCrop=(256,256),xPosition=.5,yPosition=.5;Resize=(256,256)")
        << "a square at the size shown";
    EXPECT_TRUE(asked[0]["key"].isNull()) << "the key is for the API alone";

    dr().mode("503"); // kept: not fetched again
    // A fetch would now fail and give nothing, so an equal address can only come from the stored
    // logo.
    EXPECT_EQ(await<std::string>([&](auto done) { c.fetchImage(imageUrn(3), done); }), logo);
    dr().mode("normal");
    EXPECT_TRUE(await<std::string>([&](auto done) { c.fetchImage(imageUrn(8), done); })) << "a PNG";

    // Decoded, each of these would give an address: an SVG (it reads local files through
    // xlink:href) and a PNG of 5000x5000 pixels (100 MB once decoded, 30 KB on the wire).
    const struct
    {
        const char* name;
        int image;
    } refused[] = {{"an SVG", 6}, {"a 5000x5000 PNG", 4}, {"an HTML page", 99}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(await<std::string>([&](auto done) { c.fetchImage(imageUrn(r.image), done); }));
    }
    // A refused image must leave no file under its final name, where a later call would take it
    // for a stored logo. The name is the identifier with its colons turned into underscores.
    EXPECT_FALSE(fs::exists(cache_ + "/logos/" + std::regex_replace(imageUrn(6), std::regex(":"), "_") + ".png"));
    // An identifier made of path steps gives no image, so it cannot name a file outside the logo
    // folder.
    EXPECT_FALSE(await<std::string>([&](auto done) { c.fetchImage("../../etc/passwd", done); }));
}

// Someone who can write the cache may put links there: a logo is never written through one, and
// a link that pointed elsewhere is replaced by the logo itself.
TEST_F(DrRadioClientTest, LogosAreNeverWrittenThroughALinkInTheCache)
{
    DrRadioClient c = client();
    const std::string logos = cache_ + "/logos/";
    // No logo has been fetched in this test's cache yet, so the folder has to be made before links
    // can be put in it.
    fs::create_directories(logos);
    const std::string victim = cache_ + "/victim";
    // Repeats the cache's own naming and must follow it if it changes: a link under a name the
    // cache does not use would let this test pass without testing anything.
    const auto kept = [](const std::string& urn) { return std::regex_replace(urn, std::regex(":"), "_") + ".png"; };
    const struct
    {
        const char* name;
        std::string link; // put in the cache, pointing at the victim
        int image;
    } cases[] = {
        {"at the download", logos + kept(imageUrn(3)) + ".download", 3},
        {"at the kept logo, pointing nowhere yet", logos + kept(imageUrn(8)), 8},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Clears what the case before left. In the second case the file stays absent, so the link
        // points at nothing.
        fs::remove(victim);
        if (k.image == 3) {
            std::ofstream(victim) << "keep me";
            // Set to exactly 0600, so that a change of permissions made through the link would
            // show as well as a change of content.
            fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
        }
        fs::create_symlink(victim, k.link);
        const auto logo = await<std::string>([&](auto done) { c.fetchImage(imageUrn(k.image), done); });
        EXPECT_TRUE(logo);
        if (k.image == 3) {
            std::ifstream in(victim);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
            EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        } else {
            // Opening a dangling link for writing creates its target, so the victim's appearance
            // would give such a write away.
            EXPECT_FALSE(fs::exists(victim)) << "written through the link";
            // symlink_status looks at the name itself and does not follow it; a regular file here
            // means the link was replaced.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(k.link)));
        }
    }
}

// wavlet-draw's exit status; -1 when a signal ended it (an abort on running out of memory) or it
// ran past the limit and was killed.
int drawExit(const std::vector<std::string>& arguments, std::chrono::seconds limit)
{
    std::vector<std::string> all = {WAVLET_DRAW_PROGRAM};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The value -2 keeps a program that could not be started apart from one that was killed.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -2;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG the call gives 0 while the program still runs, so the loop can watch the clock
    // between looks 20 ms apart.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // After the kill a blocking wait collects the child, so none is left behind when a test
        // goes on.
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // An exit status exists only for a normal exit; an end by signal has to be told apart first.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// wavlet-draw reads no more than a logo may be, and never waits on what is not a file: each of
// these is refused (status 1), neither read to the end of memory nor waited on.
TEST(DrawProgram, ReadsALogoOfBoundedSizeFromARegularFileOnly)
{
    char pattern[] = "/tmp/wavlet-draw-input-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string fifo = dir + "/fifo";
    // Nothing ever opens this fifo for writing, so an ordinary open for reading would block for
    // good.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir + "/big.png";
    {
        std::ofstream out(big, std::ios::binary);
        // The eight bytes of the PNG signature plus kMaxImageBytes zeros make the file eight bytes
        // larger than a logo may be, while its beginning still looks like a PNG.
        out << "\x89PNG\r\n\x1a\n" << std::string(LogoCache::kMaxImageBytes, '\0');
    }
    for (const std::string& in : {std::string("/dev/zero"), fifo, big}) {
        SCOPED_TRACE(in);
        // Status 1 is the program's own refusal; running past 15 seconds or ending by a signal
        // would give -1 instead.
        EXPECT_EQ(drawExit({"logo", in, dir + "/out.png"}, std::chrono::seconds(15)), 1);
        EXPECT_FALSE(fs::exists(dir + "/out.png"));
    }
    fs::remove_all(dir);
}

TEST_F(DrRadioClientTest, TheKeyGoesOnlyToTheApiItselfOverHttps)
{
    const std::string port = dr().field("port");
    const std::string plainPort = dr().field("plain_port");
    const std::string tracks = "/indexpoints/live/urn:dr:radio:channel:5fa156d2da351264f87b4634";
    struct Case
    {
        const char* name;
        std::string to; // where every API request is redirected
        bool answered;  // whether the client reads what comes from there
    };
    const Case cases[] = {
        {"to plain http", "http://127.0.0.1:" + plainPort + "/radio/v5", false},
        {"to another host over https", "https://localhost:" + port + "/radio/v5", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The target is itself an address with colons and slashes, so it is percent-encoded to
        // travel as a single query value.
        dr().control("/redirect?to=" + QUrl::toPercentEncoding(QString::fromStdString(k.to)).toStdString());
        const int mark = dr().requests().size();
        DrRadioClient c = client("k3y", 5);
        const auto programmes = await<std::vector<Programme>>([&](auto done) { c.fetchProgrammes(done); });
        EXPECT_EQ(programmes.has_value(), false) << "there the key is missing (401) or nothing is read";

        // The HTTP client itself, not told to stay on https: it follows, without the key.
        SoupHttpClient::Options options;
        options.extraCaFile = dr().field("ca_file");
        SoupHttpClient http(options);
        HttpRequest request;
        request.url = dr().field("api") + tracks;
        // Origin headers belong to the host first asked, so a redirect elsewhere must drop them,
        // even with the same port.
        request.originHeaders = {{"x-apikey", "k3y"}};
        const HttpResponse response = http.request(request);
        // The status shows two things at once: the redirect was followed, and the request arrived
        // there without the key.
        EXPECT_EQ(response.status, 401) << "followed to where the key is not sent";

        const QJsonArray seen = dr().requests(mark);
        int first = 0, elsewhere = 0;
        for (const QJsonValue& r : seen) {
            // Home means both https and the API's own host name. The prefix comparison also
            // accepts a host written with its port.
            const bool home = r["scheme"].toString() == QLatin1String("https") &&
                              r["host"].toString().startsWith(QLatin1String("api.radio.localhost"));
            (home ? first : elsewhere)++;
            if (home)
                EXPECT_EQ(r["key"].toString().toStdString(), "k3y");
            else
                EXPECT_TRUE(r["key"].isNull())
                    << r["scheme"].toString().toStdString() << "://" << r["host"].toString().toStdString();
        }
        // One request from the radio client and one from the bare HTTP client reach the API before
        // being redirected. Over https both go on, giving 2 elsewhere; to plain http only the bare
        // one does, giving 1.
        EXPECT_EQ(first, 2);
        EXPECT_EQ(elsewhere, k.answered ? 2 : 1) << "the client refuses plain http; only the bare one follows";
    }
    // Called without a target, this ends the redirect. The requests below have to be answered
    // where they are sent, and the fake lives on after this test.
    dr().control("/redirect");

    // Asked over plain http from the start, the key stays home unless the caller says otherwise.
    for (const bool overPlainHttp : {false, true}) {
        SCOPED_TRACE(overPlainHttp ? "the caller sends it in the clear" : "by default");
        const int mark = dr().requests().size();
        SoupHttpClient::Options options;
        options.extraCaFile = dr().field("ca_file");
        SoupHttpClient http(options);
        HttpRequest request;
        request.url = "http://127.0.0.1:" + plainPort + "/radio/v5" + tracks;
        request.originHeaders = {{"x-apikey", "k3y"}};
        request.originHeadersOverPlainHttp = overPlainHttp;
        // The fake demands the key, so the status itself tells whether it was sent: 200 with it,
        // 401 without.
        EXPECT_EQ(http.request(request).status, overPlainHttp ? 200 : 401);
        const QJsonArray seen = dr().requests(mark);
        ASSERT_EQ(seen.size(), 1);
        EXPECT_EQ(seen[0]["key"].isNull(), !overPlainHttp);
    }
}

// The key setting as the app's own settings store reads it from the file.
TEST(DrRadioOptions, TheBuiltInKeyUnlessTheSettingOrTheEnvironmentSaysOtherwise)
{
    char pattern[] = "/tmp/wavlet-dr-options-XXXXXX";
    const std::string home = mkdtemp(pattern);
    fs::create_directories(home + "/wavlet");
    // One store serves all the rows, so each read has to reflect the file as it stands at that
    // moment.
    JsonSettingsStore store(home + "/wavlet");
    const auto settings = [&](const std::string& json) { std::ofstream(home + "/wavlet/settings.json") << json; };
    EXPECT_STREQ(DrRadioOptions::kDefaultApiKey, "6Wau6o21Ucf6LHxWK6SsGCULnyLMWRyM") << "DR's web player's key";
    // The order of precedence is environment, then setting, then built-in key. A setting of the
    // wrong type or a file that does not parse counts as no setting and falls through to the
    // built-in key.
    const struct
    {
        const char* name;
        const char* settings; // nullptr: no settings file
        const char* env;      // nullptr: unset
        std::string key;
    } cases[] = {
        {"nothing set: the built-in key", nullptr, nullptr, DrRadioOptions::kDefaultApiKey},
        {"settings without the key", R"({"trackNotifications": [true]})", nullptr, DrRadioOptions::kDefaultApiKey},
        {"the setting", R"({"drApiKey": ["s3t"]})", nullptr, "s3t"},
        {"the setting as plain text", R"({"drApiKey": "s3t"})", nullptr, "s3t"},
        {"the setting empty: none", R"({"drApiKey": [""]})", nullptr, ""},
        {"the setting not a text", R"({"drApiKey": [42]})", nullptr, DrRadioOptions::kDefaultApiKey},
        {"the setting an empty array", R"({"drApiKey": []})", nullptr, DrRadioOptions::kDefaultApiKey},
        {"settings that are not JSON", R"({"drApiKey": ["s3t")", nullptr, DrRadioOptions::kDefaultApiKey},
        {"the environment over the setting", R"({"drApiKey": ["s3t"]})", "3nv", "3nv"},
        {"the environment empty: none", R"({"drApiKey": ["s3t"]})", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a row that wants no file would read the one written for the row before.
        fs::remove(home + "/wavlet/settings.json");
        if (c.settings)
            settings(c.settings);
        // The variable is set or removed in every row, so neither the row before nor the shell
        // that started the tests can decide the outcome.
        if (c.env)
            setenv("WAVLET_DR_API_KEY", c.env, 1);
        else
            unsetenv("WAVLET_DR_API_KEY");
        EXPECT_EQ(DrRadioOptions::read(store).apiKey, c.key);
    }
    // The environment belongs to the whole process and would otherwise reach later tests.
    unsetenv("WAVLET_DR_API_KEY");
    fs::remove_all(home);
}

} // namespace
} // namespace wavlet
