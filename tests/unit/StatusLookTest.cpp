// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShellFixture.h"

#include <functional>

namespace wavlet
{
namespace
{

using Kind = fakes::DrawingOp::Kind;
const std::string kFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xB0"; // U+1F1E9 U+1F1F0
constexpr char kSymbol[] = "antenna.radiowaves.left.and.right";

class StatusLook : public ShellFixture
{
  protected:
    // The operations of the picture drawn last, from its font on.
    static std::vector<fakes::DrawingOp> lastPicture(const fakes::FakeDrawing& drawing)
    {
        const auto& ops = drawing.ops;
        for (std::size_t i = ops.size(); i-- > 0;)
            if (ops[i].kind == Kind::SystemFont && ops[i].font.size == 14)
                return std::vector<fakes::DrawingOp>(ops.begin() + std::ptrdiff_t(i), ops.end());
        return {};
    }
};

TEST_F(StatusLook, PictureGeometryFollowsTheMeasuredText)
{
    const struct
    {
        const char* name;
        Size text;
        bool symbol;
        Size picture;
        double textY;
        double symbolY;
    } cases[] = {
        {"text lower than the symbol", {20, 10}, true, {34, 12}, 1, 0},
        {"text as high as the symbol", {18, 12}, true, {32, 12}, 0, 0},
        {"text higher than the symbol", {22, 17}, true, {36, 17}, 0, 2.5},
        {"no symbol keeps its room", {20, 10}, false, {34, 12}, 1, 0},
        {"no symbol, tall text", {21.5, 16.5}, false, {35.5, 16.5}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakePlatform platform;
        platform.drawing->textSize = c.text;
        platform.drawing->hasSymbol = c.symbol;
        auto d = std::make_shared<AppDelegate>(platform.platform());
        d->applicationDidFinishLaunching();

        const auto ops = lastPicture(*platform.drawing);
        std::vector<Kind> expectedKinds = {Kind::SystemFont, Kind::SizeOfText,  Kind::SystemSymbol,
                                           Kind::MakeImage,  Kind::LockFocus,   Kind::DrawText,
                                           Kind::DrawSymbol, Kind::UnlockFocus, Kind::SetTemplate};
        if (!c.symbol)
            expectedKinds.erase(expectedKinds.begin() + 6);
        std::vector<Kind> kinds;
        for (const auto& op : ops)
            kinds.push_back(op.kind);
        ASSERT_EQ(kinds, expectedKinds);

        EXPECT_EQ(ops[1].text, kFlag);
        EXPECT_EQ(ops[1].font, Font{14});
        EXPECT_EQ(ops[2].text, kSymbol);
        EXPECT_DOUBLE_EQ(ops[3].size.width, c.picture.width);
        EXPECT_DOUBLE_EQ(ops[3].size.height, c.picture.height);
        const Image* image = ops[3].image;
        EXPECT_EQ(ops[4].image, image);
        EXPECT_EQ(ops[5].text, kFlag);
        EXPECT_EQ(ops[5].font, Font{14});
        EXPECT_DOUBLE_EQ(ops[5].at.x, 0);
        EXPECT_DOUBLE_EQ(ops[5].at.y, c.textY);
        std::size_t next = 6;
        if (c.symbol) {
            const Rect r = ops[6].rect;
            EXPECT_EQ(ops[6].text, kSymbol);
            EXPECT_DOUBLE_EQ(r.x, c.text.width + 2);
            EXPECT_DOUBLE_EQ(r.y, c.symbolY);
            EXPECT_DOUBLE_EQ(r.width, 12);
            EXPECT_DOUBLE_EQ(r.height, 12);
            ++next;
        }
        EXPECT_EQ(ops[next].image, image);
        EXPECT_EQ(ops[next + 1].image, image);
        EXPECT_FALSE(ops[next + 1].flag);
        const auto& shown = platform.statusBar->items.at(0)->buttonImpl.images.back();
        EXPECT_EQ(shown.get(), image) << "the button shows the picture just drawn";
        EXPECT_FALSE(shown->isTemplate());
    }
}

TEST_F(StatusLook, WithoutAChannelThePictureAloneAndAnEmptyTitle)
{
    launch();
    EXPECT_EQ(button().titles.back(), "");
    EXPECT_TRUE(button().fonts.empty()) << "the font is left alone";
    EXPECT_FALSE(button().images.empty());
}

TEST_F(StatusLook, TheCurrentChannelsNameFollowsInTheSmallSystemFont)
{
    fake.drawing->smallFontSize = 10.5;
    launch();
    send(MenuAction::ChannelSelected, 5);
    EXPECT_EQ(button().titles.back(), " DR P4 K\xC3\xB8"
                                      "benhavn");
    ASSERT_EQ(button().fonts.size(), 1u);
    EXPECT_EQ(button().fonts.back(), Font{10.5});
    EXPECT_EQ(button().log, (std::vector<std::string>{"image", "title", "image", "title", "image", "title", "font"}));

    player().pause();
    EXPECT_EQ(button().titles.back(), " DR P4 K\xC3\xB8"
                                      "benhavn")
        << "a paused channel still shows its name";
}

TEST_F(StatusLook, EveryRebuildDrawsANewPicture)
{
    launch();
    const int before = fake.drawing->imagesMade;
    player().pause();
    player().pause();
    EXPECT_EQ(fake.drawing->imagesMade, before + 2);
    EXPECT_NE(button().images[button().images.size() - 1], button().images[button().images.size() - 2]);
}

TEST_F(StatusLook, ConditionFollowsPlaybackAndStreamTrouble)
{
    using C = PlaybackCondition;
    using T = AudioPlayer::StreamTrouble;
    launch();
    EXPECT_EQ(button().conditions.back(), C::Idle);
    player().reportStreamTrouble(T::Retrying);
    EXPECT_EQ(button().conditions.back(), C::Idle) << "no channel: nothing to reconnect";

    const struct
    {
        const char* name;
        std::function<void(AudioPlayer&)> step;
        C expected;
    } steps[] = {
        {"a channel chosen", [](AudioPlayer& p) { p.play(DRChannel::allChannels[0]); }, C::Playing},
        {"retrying after a fault", [](AudioPlayer& p) { p.reportStreamTrouble(T::Retrying); }, C::Reconnecting},
        {"given up", [](AudioPlayer& p) { p.reportStreamTrouble(T::Failed); }, C::CannotPlay},
        {"paused by the user", [](AudioPlayer& p) { p.pause(); }, C::Paused},
        {"resumed: a new try", [](AudioPlayer& p) { p.resume(); }, C::Playing},
        {"fault, then another channel",
         [](AudioPlayer& p) {
             p.reportStreamTrouble(T::Failed);
             p.play(DRChannel::allChannels[1]);
         },
         C::Playing},
        {"paused before the stream is made", [](AudioPlayer& p) { p.pause(); }, C::Paused},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const std::size_t rebuilds = menusSet();
        s.step(player());
        EXPECT_GT(menusSet(), rebuilds);
        EXPECT_EQ(button().conditions.back(), s.expected);
    }
    const std::size_t rebuilds = menusSet();
    player().reportStreamTrouble(T::Failed);
    player().reportStreamTrouble(T::Failed);
    EXPECT_EQ(menusSet(), rebuilds + 1) << "a report that changes nothing rebuilds nothing";
}

TEST_F(StatusLook, WithoutAButtonTheLookIsLeftAloneAndTheMenuStillBuilt)
{
    fake.statusBar->itemsHaveButton = false;
    launch();
    send(MenuAction::ChannelSelected, 0);
    EXPECT_TRUE(button().log.empty());
    EXPECT_TRUE(fake.drawing->ops.empty());
    EXPECT_EQ(menusSet(), 2u);
}

} // namespace
} // namespace wavlet
