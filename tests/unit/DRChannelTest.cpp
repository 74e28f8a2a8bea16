// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/DRChannel.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace wavlet
{
namespace
{

using C = ChannelCategory;

struct CatalogueRow
{
    const char* id;
    const char* name;
    const char* color;
    C category;
};

// The catalogue in menu order; a channel's position is its menu tag.
constexpr CatalogueRow kExpected[] = {
    {"p1", "DR P1", "8b0000", C::national},
    {"p2", "DR P2", "e6007e", C::national},
    {"p3", "DR P3", "ff6200", C::national},
    {"p6", "DR P6", "005daa", C::extra},
    {"p8", "DR P8", "00a651", C::extra},
    {"p4kobenhavn", "DR P4 København", "8b0000", C::p4regional},
    {"p4sjaelland", "DR P4 Sjælland", "8b0000", C::p4regional},
    {"p4bornholm", "DR P4 Bornholm", "8b0000", C::p4regional},
    {"p4fyn", "DR P4 Fyn", "8b0000", C::p4regional},
    {"p4midtvest", "DR P4 Midtvest", "8b0000", C::p4regional},
    {"p4nordjylland", "DR P4 Nordjylland", "8b0000", C::p4regional},
    {"p4syd", "DR P4 Syd", "8b0000", C::p4regional},
    {"p4trekanten", "DR P4 Trekanten", "8b0000", C::p4regional},
    {"p4ostjylland", "DR P4 Østjylland", "8b0000", C::p4regional},
    {"p4esbjerg", "DR P4 Esbjerg", "8b0000", C::p4regional},
    {"p5kobenhavn", "DR P5 København", "8b0000", C::p5regional},
    {"p5sjaelland", "DR P5 Sjælland", "8b0000", C::p5regional},
    {"p5bornholm", "DR P5 Bornholm", "8b0000", C::p5regional},
    {"p5fyn", "DR P5 Fyn", "8b0000", C::p5regional},
    {"p5midtvest", "DR P5 Midtvest", "8b0000", C::p5regional},
    {"p5nordjylland", "DR P5 Nordjylland", "8b0000", C::p5regional},
    {"p5syd", "DR P5 Syd", "8b0000", C::p5regional},
    {"p5trekanten", "DR P5 Trekanten", "8b0000", C::p5regional},
    {"p5ostjylland", "DR P5 Østjylland", "8b0000", C::p5regional},
};

// The size check is an ASSERT because the loop indexes both lists by the same i; with a shorter
// catalogue it would read past the end. Adding, dropping or moving a channel needs the same change
// in kExpected, and the trace names the row that differs.
TEST(Catalogue, HoldsEveryChannelInMenuOrderWithItsFields)
{
    ASSERT_EQ(DRChannel::allChannels.size(), std::size(kExpected));
    for (std::size_t i = 0; i < std::size(kExpected); ++i) {
        SCOPED_TRACE(kExpected[i].id);
        const DRChannel& channel = DRChannel::allChannels[i];
        EXPECT_EQ(channel.id, kExpected[i].id);
        EXPECT_EQ(channel.name, kExpected[i].name);
        EXPECT_EQ(channel.color, kExpected[i].color);
        EXPECT_EQ(channel.category, kExpected[i].category);
    }
}

// Counts the members of each category and the places where the category changes from one channel
// to the next. The indexes also fix the enumerator values: national must be 0, extra 1, p4regional
// 2 and p5regional 3.
TEST(Catalogue, GroupsAreUnbrokenRunsOfTheRightSize)
{
    int counts[4] = {};
    // Starts at 1 because the first channel opens a run without a change before it. The changes at
    // p3 to p6, p8 to p4kobenhavn and p4esbjerg to p5kobenhavn bring it to 4; a channel placed
    // outside its group would push it higher.
    int runs = 1;
    for (std::size_t i = 0; i < DRChannel::allChannels.size(); ++i) {
        ++counts[static_cast<int>(DRChannel::allChannels[i].category)];
        if (i > 0 && DRChannel::allChannels[i].category != DRChannel::allChannels[i - 1].category)
            ++runs;
    }
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(counts[1], 2);
    EXPECT_EQ(counts[2], 10);
    EXPECT_EQ(counts[3], 9); // no P5 Esbjerg
    EXPECT_EQ(runs, 4);
}

TEST(Catalogue, IdentifiersAreUniqueLowerCaseAsciiAndFoundExactlyOnce)
{
    std::set<std::string_view> seen;
    for (const DRChannel& channel : DRChannel::allChannels) {
        SCOPED_TRACE(std::string(channel.id));
        // insert answers false in second when the identifier is already in the set, so a duplicate
        // fails at its second appearance.
        EXPECT_TRUE(seen.insert(channel.id).second);
        for (char c : channel.id)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
        // Looking up each identifier and comparing names shows that the search returns this very
        // entry and not merely some entry.
        const auto found = channelWithId(channel.id);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->name, channel.name);
    }
    // Near misses: another case, a bare prefix of the regional identifiers, a region that exists
    // for P4 but not for P5, and a trailing space. The lookup must match the whole text exactly.
    for (const char* unknown : {"p7", "P1", "p4", "", "p5esbjerg", "p1 "}) {
        SCOPED_TRACE(unknown);
        EXPECT_FALSE(channelWithId(unknown).has_value());
    }
}

TEST(MasterURL, JoinsSchemeHostPathIdentifierAndFileWithNothingBetween)
{
    // Copied into a string of its own so that it can be joined with + when the expected address is
    // built below.
    const std::string host(streamHost());
    EXPECT_EQ(host, WAVLET_STREAM_HOST);
    const struct
    {
        const char* id;
    } cases[] = {{"p1"}, {"p4fyn"}, {"p5ostjylland"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto channel = channelWithId(c.id);
        ASSERT_TRUE(channel);
        EXPECT_EQ(channel->masterURL(), "https://" + host + "/hls/live/2118698/" + c.id + "/masterab.m3u8");
    }
}

// The host may carry a port, which must come through unchanged in front of the path.
TEST(MasterURL, FollowsAnOverriddenHostAndReturnsToTheBuiltInOne)
{
    overrideStreamHost("streams.example.test:8443");
    EXPECT_EQ(DRChannel::allChannels[0].masterURL(),
              "https://streams.example.test:8443/hls/live/2118698/p1/masterab.m3u8");
    // The override outlives a single call, so it has to be taken back here; otherwise later tests
    // in the same process would build their addresses with the example host.
    overrideStreamHost("");
    EXPECT_EQ(streamHost(), WAVLET_STREAM_HOST);
}

TEST(ChannelRecord, NamesKeepTheirDanishLettersAsUtf8)
{
    const auto kobenhavn = channelWithId("p4kobenhavn");
    ASSERT_TRUE(kobenhavn);
    EXPECT_EQ(kobenhavn->name.size(), 16u); // 15 characters, ø takes two bytes
    // The literal is split because a hex escape takes in every hex digit that follows: the b and e
    // of "benhavn" would otherwise become part of \xB8. The two literals further down need no
    // split, as l and s are not hex digits.
    EXPECT_EQ(kobenhavn->name, "DR P4 K\xC3\xB8"
                               "benhavn");
    EXPECT_EQ(channelWithId("p4sjaelland")->name, "DR P4 Sj\xC3\xA6lland");
    EXPECT_EQ(channelWithId("p5ostjylland")->name, "DR P5 \xC3\x98stjylland");
}

TEST(ChannelRecord, IdentityIsTheIdentifierAlone)
{
    const DRChannel first = *channelWithId("p3");
    const DRChannel second = DRChannel::allChannels[2];
    EXPECT_TRUE(first.sameChannel(second));

    // These two share their colour and the ending of their identifier, and still must count as
    // different channels.
    const DRChannel p4fyn = *channelWithId("p4fyn");
    const DRChannel p5fyn = *channelWithId("p5fyn");
    EXPECT_FALSE(p4fyn.sameChannel(p5fyn));

    // A record with the same id but other fields is still the same channel.
    DRChannel renamed = first;
    // Only the local copy is changed; the catalogue entry keeps its name and category.
    renamed.name = "another name";
    renamed.category = C::extra;
    EXPECT_TRUE(renamed.sameChannel(first));
}

} // namespace
} // namespace wavlet
