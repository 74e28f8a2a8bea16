// SPDX-License-Identifier: GPL-3.0-or-later
// XdgLoginItem against a temporary config folder, with dex as a real reader of the entry.

#include "TempFolder.h"
#include "xdg/XdgLoginItem.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace wavlet
{
namespace
{

using test::readText;
using test::TempFolder;
using test::writeText;

// Checks the login entry at three levels: the file XdgLoginItem writes and the status it reads
// back, the strings it builds for the Exec line, and whether real desktop tools start the right
// program from it. The tests work in a TempFolder, passing the user's config folder and the
// system-wide ones to the constructor, so the real autostart folders are not written to. For the
// real tools, startedBy() registers a small script, starts the reader through run() and waits for
// the script's record; have() skips those tests where a tool is not installed. run() gives the
// command's output and drops its exit status.
std::string run(const std::string& command)
{
    std::string output;
    // The deleter is pclose, which also waits for the command to end, so it has finished on every
    // way out of this function.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return output;
    std::array<char, 4096> buffer{};
    // A count of 0 means the end or an error and stops the loop. Appending exactly the count keeps
    // a short last block right.
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        output.append(buffer.data(), got);
    return output;
}

TEST(XdgLoginItem, RegisterWritesTheEntryAndUnregisterRemovesIt)
{
    TempFolder folder;
    // The last argument lists the system-wide config folders. This one holds no entry, so
    // unregistering can delete the user's file instead of hiding something beneath it.
    XdgLoginItem item("/usr/bin/wavlet", folder / "config", {folder / "etc"});
    EXPECT_EQ(item.status(), LoginItemStatus::NotRegistered);

    ASSERT_TRUE(item.registerItem());
    EXPECT_EQ(item.entryPath(), folder / "config/autostart/dk.wavlet.Wavlet.desktop");
    const std::string text = readText(item.entryPath());
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    // The line breaks on both sides make this match a whole line: an added argument or a TryExec
    // line would not pass for it.
    EXPECT_NE(text.find("\nExec=/usr/bin/wavlet\n"), std::string::npos);
    EXPECT_EQ(item.status(), LoginItemStatus::Enabled);

    ASSERT_TRUE(item.unregisterItem());
    EXPECT_FALSE(std::filesystem::exists(item.entryPath()));
    EXPECT_EQ(item.status(), LoginItemStatus::NotRegistered);
    // Unregistering what is not there is no failure.
    EXPECT_TRUE(item.unregisterItem());
}

TEST(XdgLoginItem, StatusFollowsTheEntryAsDesktopsReadIt)
{
    struct Case
    {
        const char* name;
        const char* entry;
        LoginItemStatus expected;
    };
    // An entry counts as enabled only if it parses, has the type Application and is not switched
    // off. Keys count only within the Desktop Entry group, so Hidden=true under an action changes
    // nothing.
    const Case cases[] = {
        {"ours", "[Desktop Entry]\nType=Application\nExec=/usr/bin/wavlet\n", LoginItemStatus::Enabled},
        {"hidden", "[Desktop Entry]\nType=Application\nHidden=true\n", LoginItemStatus::NotRegistered},
        {"hidden false", "[Desktop Entry]\nType=Application\nHidden=false\n", LoginItemStatus::Enabled},
        {"switched off in GNOME", "[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=false\n",
         LoginItemStatus::NotRegistered},
        {"not an application", "[Desktop Entry]\nType=Link\nURL=https://wavlet.dk/\n", LoginItemStatus::NotRegistered},
        {"no type", "[Desktop Entry]\nExec=/usr/bin/wavlet\n", LoginItemStatus::NotRegistered},
        {"keys of another group", "[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n",
         LoginItemStatus::Enabled},
        {"spaces and comments", "# made by hand\n[Desktop Entry]\n Type = Application\n", LoginItemStatus::Enabled},
        // GLib keeps a value's trailing blanks, so GNOME would not take this for an application.
        {"blank after the value", "[Desktop Entry]\nType=Application \n", LoginItemStatus::NotRegistered},
        {"not a key file", "[Desktop Entry]\nType=Application\nno equals sign here\n", LoginItemStatus::NotRegistered},
        {"empty file", "", LoginItemStatus::NotRegistered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        // With no system-wide folders given, the status can come only from the entry written here.
        XdgLoginItem item("/usr/bin/wavlet", folder / "config", {});
        writeText(item.entryPath(), c.entry);
        EXPECT_EQ(item.status(), c.expected);
    }
}

TEST(XdgLoginItem, RegisterOverAHiddenEntryEnablesIt)
{
    TempFolder folder;
    XdgLoginItem item("/usr/bin/wavlet", folder / "config", {});
    writeText(item.entryPath(), "[Desktop Entry]\nType=Application\nHidden=true\n");
    // Registering has to replace the old file; if its Hidden line survived, the status would stay
    // NotRegistered.
    ASSERT_TRUE(item.registerItem());
    EXPECT_EQ(item.status(), LoginItemStatus::Enabled);
}

TEST(XdgLoginItem, UnregisterHidesASystemWideEntryInsteadOfUncoveringIt)
{
    TempFolder folder;
    writeText(folder / "etc/autostart/dk.wavlet.Wavlet.desktop", "[Desktop Entry]\nType=Application\nExec=wavlet\n");
    XdgLoginItem item("/usr/bin/wavlet", folder / "config", {folder / "etc"});
    ASSERT_TRUE(item.registerItem());
    ASSERT_TRUE(item.unregisterItem());
    // Deleting the user's file would let the system-wide entry of the same name take effect again.
    // A user entry with Hidden=true masks it instead.
    EXPECT_NE(readText(item.entryPath()).find("Hidden=true"), std::string::npos);
    EXPECT_EQ(item.status(), LoginItemStatus::NotRegistered);
}

TEST(XdgLoginItem, FailuresAnswerFalseAndChangeNothing)
{
    TempFolder folder;
    // A plain file in this place makes it impossible to create the autostart folder beneath it,
    // whatever rights the test runs with.
    writeText(folder / "config", "a file where the config folder should be");
    XdgLoginItem item("/usr/bin/wavlet", folder / "config", {});
    EXPECT_FALSE(item.registerItem());
    EXPECT_EQ(item.status(), LoginItemStatus::NotRegistered);
    EXPECT_EQ(readText(folder / "config"), "a file where the config folder should be");

    XdgLoginItem relative("wavlet", folder / "other", {});
    // The program must be given by an absolute path; a bare name is refused even though this
    // folder could be written.
    EXPECT_FALSE(relative.registerItem());
}

// Writes an entry for a script at folder/name/wavlet that records the path it was started by and
// its argument count, has the reader start it, and answers what the script recorded.
std::string startedBy(const TempFolder& folder, const std::string& name, const std::string& reader)
{
    const std::string program = folder / (name + "/wavlet");
    // Placed directly in the temporary folder and not under the given name, so a name with a quote
    // in it cannot break the script's own quoting.
    const std::string record = folder / "started";
    // The script writes the path it was started by and the number of its arguments, one per line.
    // A path wrongly split at a space would change one or both.
    writeText(program, "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$#\" > '" + record + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    XdgLoginItem item(program, folder / "config", {});
    if (!item.registerItem())
        return "not registered";
    // The reader's error messages are joined to the output that run() collects and this call
    // ignores, which keeps them out of the test's log.
    run(reader + " 2>&1");
    // A reader may return before the script has written, so this waits up to 100 times 20 ms,
    // about 2 s. An empty answer means that nothing was started.
    for (int i = 0; i < 100 && readText(record).empty(); ++i)
        ::usleep(20000);
    return readText(record);
}

bool have(const char* tool)
{
    // The tool goes into the shell command unquoted, so it has to be a plain word.
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(XdgLoginItem, ExecIsQuotedSoThatGLibStartsTheRightProgram)
{
    // GLib's desktop entry reader, as GNOME and most desktops start autostart entries.
    if (!have("gio"))
        GTEST_SKIP() << "gio is not installed (scripts/install-deps.sh test)";
    // GLib checks the program's path before expanding "%%", so no quoting lets it start a path
    // with a percent sign; such paths are left out.
    for (const char* name : {"plain", "My Apps", "a\"quote", "dollar$HOME", "back\\slash", "it's", "semi;colon"}) {
        SCOPED_TRACE(name);
        TempFolder folder;
        // The entry's path does not contain the name being tested, so the single quotes put around
        // it below hold even for "it's".
        const std::string entry = folder / "config/autostart/dk.wavlet.Wavlet.desktop";
        // For "My Apps" the record must be the full path with its space, then 0 arguments.
        EXPECT_EQ(startedBy(folder, name, "gio launch '" + entry + "'"), (folder / name) + "/wavlet\n0\n");
    }
}

TEST(XdgLoginItem, DexStartsTheEntryFromTheAutostartFolder)
{
    // dex reads the autostart folder the way lighter desktops do; it knows no escapes, so only
    // paths that need none or plain quotes are its to check.
    if (!have("dex"))
        GTEST_SKIP() << "dex is not installed (scripts/install-deps.sh test)";
    for (const char* name : {"plain", "My Apps"}) {
        SCOPED_TRACE(name);
        TempFolder folder;
        // The system-wide folder is pointed at nothing, so dex does not start the autostart
        // entries of the machine running the tests.
        const std::string reader =
            "XDG_CONFIG_HOME='" + (folder / "config") + "' XDG_CONFIG_DIRS=/nonexistent dex --autostart";
        EXPECT_EQ(startedBy(folder, name, reader), (folder / name) + "/wavlet\n0\n");
    }
}

TEST(XdgLoginItem, EntryNamesTheProgramOnlyWhenPathFindsThisVeryBinary)
{
    // An entry that names the program by its absolute path would outlive an uninstalled package;
    // one that names "wavlet" must not start some other wavlet found first on PATH.
    TempFolder folder;
    const std::string ours = folder / "bin/wavlet";
    const std::string other = folder / "other/wavlet";
    writeText(ours, "#!/bin/sh\n");
    writeText(other, "#!/bin/sh\n");
    writeText(folder / "plain/wavlet", "not executable");
    std::filesystem::permissions(ours, std::filesystem::perms::owner_all);
    std::filesystem::permissions(other, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(folder / "linked");
    std::filesystem::create_symlink(ours, folder / "linked/wavlet");
    struct Case
    {
        const char* name;
        std::string path;
        std::string expected;
    };
    // The first executable wavlet on the path decides. If it is ours, also through a link, the
    // short name is enough; if it is another or none is found, the absolute path is used. In the
    // third row the file in "plain" is passed over because it is not executable, and the search
    // goes on to "bin".
    const Case cases[] = {
        {"ours first", folder / "bin", "wavlet"},
        {"a link to ours", (folder / "linked") + ":" + (folder / "other"), "wavlet"},
        {"not executable is skipped", (folder / "plain") + ":" + (folder / "bin"), "wavlet"},
        {"another first", (folder / "other") + ":" + (folder / "bin"), ours},
        {"not on the path", folder / "other", ours},
        {"relative folders ignored", "bin:", ours},
        {"empty path", "", ours},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(XdgLoginItem::commandFor(ours, c.path), c.expected);
    }
    // TryExec lets a desktop skip the entry without an error when no such program is found any
    // more.
    EXPECT_NE(XdgLoginItem::entryFor("wavlet").find("\nExec=wavlet\nTryExec=wavlet\n"), std::string::npos);
}

TEST(XdgLoginItem, ExecValueEscapesAsDesktopEntriesRequire)
{
    struct Case
    {
        const char* path;
        const char* exec;
    };
    // Two layers of escaping apply: a quote, dollar or backslash first gets a backslash inside the
    // quoted argument, and then the backslashes are doubled for the file. A quote thus has two
    // backslashes before it, and a single backslash becomes four. A percent sign is doubled
    // instead and needs no quotes.
    const Case cases[] = {
        {"/usr/bin/wavlet", "/usr/bin/wavlet"},     {"/opt/My Apps/wavlet", "\"/opt/My Apps/wavlet\""},
        {"/a\"b/wavlet", "\"/a\\\\\"b/wavlet\""},   {"/a$b/wavlet", "\"/a\\\\$b/wavlet\""},
        {"/a\\b/wavlet", "\"/a\\\\\\\\b/wavlet\""}, {"/50%/wavlet", "/50%%/wavlet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(XdgLoginItem::execValue(c.path), c.exec);
    }
}

} // namespace
} // namespace wavlet
