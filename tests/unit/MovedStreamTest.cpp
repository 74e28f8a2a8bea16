// SPDX-License-Identifier: GPL-3.0-or-later
// A channel whose built-in address is gone plays from where the broadcaster lists it now, only
// from an https host on the stream host's domain or under dr.dk, and only for the same channel.

#include "PlayerFixture.h"
#include "playback/StreamLookup.h"

#include <map>

namespace wavlet
{
namespace
{

// Checks how the player recovers when a channel's built-in address is gone, first the rule that
// judges a candidate address, then the whole path through AudioPlayer. FakeStreamDirectory hands
// out the addresses a test lists, and records which channels were asked about and which address
// was remembered. Playing a channel queues a lookup task; running it reads scripted HTTP answers,
// and the address given to the newest fake player shows the outcome. The HTTP fake and the
// directory have to be in place before the player is created.
class FakeStreamDirectory : public StreamDirectory
{
  public:
    std::vector<std::string> streamAddresses(const std::string& channelId) override
    {
        asked.push_back(channelId);
        return listed;
    }
    void rememberStreamAddress(const std::string& channelId, const std::string& address) override
    {
        remembered[channelId] = address;
    }
    std::vector<std::string> listed;
    std::vector<std::string> asked;
    std::map<std::string, std::string> remembered;
};

// An address must pass all the conditions at once, and each refused row breaks one of them. The
// look-alike ends in "dr.dk" too, but without a dot in front, so a plain suffix test would let it
// in.
TEST(MovedStreamAddress, AcceptedOnlyOnTheStreamDomainOrDrAndForTheSameChannel)
{
    const struct
    {
        const char* name;
        const char* address;
        bool accepted;
    } cases[] = {
        {"new host on the stream domain", "https://drlive99.akamaized.net/hls/live/1234/p3/master.m3u8", true},
        {"under dr.dk", "https://live.radio.dr.dk/hls/p3/master.m3u8", true},
        {"dr.dk itself", "https://dr.dk/p3/master.m3u8", true},
        {"plain http", "http://drlive99.akamaized.net/hls/live/1234/p3/master.m3u8", false},
        {"another domain", "https://cdn.example.com/hls/live/1234/p3/master.m3u8", false},
        {"a look-alike domain", "https://evil-dr.dk/hls/p3/master.m3u8", false},
        {"the domain only in the path", "https://evil.example/akamaized.net/p3/master.m3u8", false},
        {"another channel", "https://drlive99.akamaized.net/hls/live/1234/p1/master.m3u8", false},
        {"not an address", "https://drlive99.akamaized.net/hls/live/1234/p3/mas ter.m3u8", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the stream host in use; its parent domain, akamaized.net, is what a
        // new host has to share.
        EXPECT_EQ(isAcceptableMovedAddress(c.address, "p3", "drliveradio2.akamaized.net"), c.accepted);
    }
}

class MovedStreamTest : public PlayerFixture
{
  protected:
    // Makes the player anew, since it takes its services when it is created and must get this
    // directory and HTTP fake.
    void SetUp() override
    {
        fake.http = std::make_shared<fakes::FakeHttpClient>();
        PlaybackServices services = fake.playback();
        services.streams = directory;
        player = AudioPlayer::create(services);
    }
    // Returns the address that was actually opened. play() leaves the lookup to a task, so there
    // is nothing to read until that task has run.
    std::string playAndLookUp(const DRChannel& c)
    {
        player->play(c);
        fake.tasks->runNewest();
        return fake.players->last()->url;
    }
    std::shared_ptr<FakeStreamDirectory> directory = std::make_shared<FakeStreamDirectory>();
    const DRChannel p3 = channel("p3");
    // Built from the configured stream host, so it passes the domain rule whatever that host is.
    const std::string moved =
        "https://drlive99." + std::string(parentDomain(streamHost())) + "/hls/live/999/p3/masterab.m3u8";
    const std::string movedVariant =
        "https://drlive99." + std::string(parentDomain(streamHost())) + "/hls/live/999/p3/playlist.m3u8";
};

TEST_F(MovedStreamTest, GoneMasterFollowsTheListedAddressAndRemembersIt)
{
    // A missing host and a 404 both count as gone and must lead to the same result.
    for (const bool unresolvable : {false, true}) {
        SCOPED_TRACE(unresolvable ? "host not found" : "404");
        if (unresolvable)
            fake.http->unresolvable(p3.masterURL());
        else
            fake.http->answerWithStatus(p3.masterURL(), 404, "<html>gone</html>");
        // The usable address comes last on purpose: the lookup has to pass over the one just found
        // gone and the one on a foreign domain.
        directory->listed = {p3.masterURL(), "https://cdn.example.com/hls/p3/masterab.m3u8", moved};
        // The five characters of ".m3u8" are cut off to put ".norewind" in front of them. The
        // playlist names the variant without rewind, and the player is expected to open the one
        // without that part in its name.
        fake.http->answerWithStatus(moved, 200,
                                    "#EXTM3U\n" + movedVariant.substr(0, movedVariant.size() - 5) + ".norewind.m3u8\n");
        EXPECT_EQ(playAndLookUp(p3), movedVariant);
        // The master address is remembered, not the variant picked from it. Reading with [] gives
        // an empty string if nothing was stored, which fails the check.
        EXPECT_EQ(directory->remembered["p3"], moved);
        // Cleared so that the second round has to remember the address itself.
        directory->remembered.clear();
    }
}

TEST_F(MovedStreamTest, OtherFailuresAndUnusableListingsFallBackToTheMasterPlaylist)
{
    // The listing and its answer are good at first, so the 503 alone must keep them from being
    // used.
    directory->listed = {moved};
    fake.http->answerWithStatus(moved, 200, "#EXTM3U\n" + movedVariant + "\n");

    fake.http->answerWithStatus(p3.masterURL(), 503, "busy");
    EXPECT_EQ(playAndLookUp(p3), p3.masterURL()) << "503 is not gone: no list is read";
    EXPECT_TRUE(directory->asked.empty());

    // 410 counts as gone, like 404, so now the list is read; the listed address fails in turn.
    fake.http->answerWithStatus(p3.masterURL(), 410);
    fake.http->answerWithStatus(moved, 404);
    EXPECT_EQ(playAndLookUp(p3), p3.masterURL()) << "the new address failing too";
    directory->listed = {"https://cdn.example.com/hls/live/999/p3/masterab.m3u8"};
    EXPECT_EQ(playAndLookUp(p3), p3.masterURL()) << "a host outside the allowed domains";
    // Covers all three attempts: an address that was not played must not be kept.
    EXPECT_TRUE(directory->remembered.empty());
}

} // namespace
} // namespace wavlet
