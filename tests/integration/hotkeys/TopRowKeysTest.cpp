// SPDX-License-Identifier: GPL-3.0-or-later
// What the top-row keys type, read from the real XKB layouts of xkeyboard-config, and where the
// session's layout is found.
#include "platform/linux/portal/TopRowKeys.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace wavlet
{
namespace
{

using Keys = std::array<std::string, 5>;
// Checks two steps that build on each other: finding the session's keyboard layout, and turning a
// layout into the names of what its first five top-row keys type. The first is tested with
// settings files in a temporary directory and with environment variables, the second with a table
// of layouts. These digits are both the plain result and the fallback when no usable layout is
// known.
const Keys kDigits{"1", "2", "3", "4", "5"};

TEST(TopRowKeys, EachLayoutGivesWhatItsKeysTypeWithoutShift)
{
    const struct
    {
        KeyboardLayout layout;
        Keys keys;
    } cases[] = {
        {{"us", ""}, kDigits},
        {{"de", ""}, kDigits},
        {{"dk", ""}, kDigits},
        {{"fr", ""}, {"ampersand", "eacute", "quotedbl", "apostrophe", "parenleft"}},
        {{"be", ""}, {"ampersand", "eacute", "quotedbl", "apostrophe", "parenleft"}},
        {{"fr", "bepo"}, {"quotedbl", "guillemotleft", "guillemotright", "parenleft", "parenright"}},
        {{"cz", ""}, {"plus", "ecaron", "scaron", "ccaron", "rcaron"}},
        // What XKB cannot compile keeps the digits rather than binding nothing.
        {{"no-such-layout", ""}, kDigits},
        {{"fr", "no-such-variant"}, kDigits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout.layout + "(" + c.layout.variant + ")");
        EXPECT_EQ(topRowKeyNames(c.layout), c.keys);
    }
    // No layout found at all gives the same digits as one that cannot be compiled.
    EXPECT_EQ(topRowKeyNames(std::nullopt), kDigits);
}

class LayoutSources : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ::unsetenv("XKB_DEFAULT_LAYOUT");
        ::unsetenv("XKB_DEFAULT_VARIANT");
        // Process id and test name keep tests that run at the same time out of each other's files.
        dir_ =
            std::filesystem::temp_directory_path() / ("wavlet-layout-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        // Only the paths are set; neither file exists until a test writes it.
        sources_.kdeSettingsFile = (dir_ / "kxkbrc").string();
        sources_.systemFile = (dir_ / "keyboard").string();
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir_);
        ::unsetenv("XKB_DEFAULT_LAYOUT");
        ::unsetenv("XKB_DEFAULT_VARIANT");
    }
    void write(const std::string& file, const std::string& text) { std::ofstream(file) << text; }
    // Layout and variant as one string, such as "fr(bepo)", or "be()" without a variant.
    std::string found()
    {
        const auto layout = keyboardLayout(sources_);
        return layout ? layout->layout + "(" + layout->variant + ")" : "none";
    }

    std::filesystem::path dir_;
    KeyboardLayoutSources sources_;
};

TEST_F(LayoutSources, TheEnvironmentThenPlasmasLayoutsThenTheSystemsFirstLayout)
{
    EXPECT_EQ(found(), "none");

    write(sources_.systemFile, "# written by the installer\nXKBMODEL=\"pc105\"\nXKBLAYOUT=\"be,us\"\n"
                               "XKBVARIANT=\",\"\nXKBOPTIONS=\"\"\n");
    EXPECT_EQ(found(), "be()");

    // Plasma's list counts only while Plasma's own layouts are switched on.
    write(sources_.kdeSettingsFile, "[Layout]\nLayoutList=fr,us\nVariantList=bepo,\nUse=false\n");
    EXPECT_EQ(found(), "be()");
    // The list under [Other] comes first and must not count, or the answer would be "de". The
    // first layout pairs with the first variant: fr with bepo.
    write(sources_.kdeSettingsFile,
          "[Other]\nLayoutList=de\n\n[Layout]\nLayoutList=fr,us\nVariantList=bepo,\nUse=true\n");
    EXPECT_EQ(found(), "fr(bepo)");

    ::setenv("XKB_DEFAULT_LAYOUT", "cz", 1);
    // The environment wins over both files, and Plasma's bepo must not attach itself to cz.
    EXPECT_EQ(found(), "cz()");
}

TEST_F(LayoutSources, EmptyOrUnreadableEntriesAreSkipped)
{
    write(sources_.kdeSettingsFile, "[Layout]\nLayoutList=\nUse=true\n");
    write(sources_.systemFile, "XKBLAYOUT=''\n");
    EXPECT_EQ(found(), "none");
    ::setenv("XKB_DEFAULT_LAYOUT", "", 1);
    write(sources_.systemFile, "XKBLAYOUT=dk\n");
    // A variable that is set but empty counts as absent, and so does Plasma's empty list, so the
    // search reaches the system file.
    EXPECT_EQ(found(), "dk()");
    std::filesystem::remove(sources_.systemFile);
    EXPECT_EQ(found(), "none");
}

} // namespace
} // namespace wavlet
