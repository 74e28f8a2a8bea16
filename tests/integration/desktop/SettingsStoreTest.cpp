// SPDX-License-Identifier: GPL-3.0-or-later
// JsonSettingsStore against real files in a temporary folder.

#include "TempFolder.h"
#include "xdg/JsonSettingsStore.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace wavlet
{
namespace
{

using test::readText;
using test::TempFolder;
using test::writeText;
using Array = SettingValue::Array;

// These tests drive the settings store through real files: each one that needs a file makes its
// own TempFolder, often plants a settings.json with writeText, then acts through a store and
// checks the answer through the same store, a fresh one or the raw bytes on disk. Together they
// pin that values keep their types, that foreign keys and unreadable content are not lost, that
// changes by other programs show at once, and that a killed writer leaves a whole file. This
// helper turns bytes into an object so that files can be compared by content rather than layout;
// bytes that don't parse give an empty object.
QJsonObject parsed(const std::string& bytes)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(bytes)).object();
}

TEST(JsonSettingsStore, TypedValuesComeBackWithTheirTypes)
{
    struct Case
    {
        const char* name;
        Array value;
    };
    // All cases go to the same key in one store, so each write must also fully replace the array
    // before it. Empty texts count as elements: the seven in the last case must come back as
    // seven, neither trimmed away nor cut to five.
    const Case cases[] = {
        {"empty", {}},
        {"bindings", {"p1", "p2", "p3", "", ""}},
        {"number among texts", {"p1", 3, "p3"}},
        {"bool and nested array", {true, false, Array{"a", 2.5}}},
        {"non-ASCII and quotes", {"DR P4 København", "\"quoted\" \\ back", "\u2325"}},
        {"longer than five", {"", "", "", "", "", "", ""}},
    };
    TempFolder folder;
    JsonSettingsStore store(folder / "wavlet");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store.writeArray("hotkeyChannels", c.value));
        EXPECT_EQ(store.arrayForKey("hotkeyChannels"), c.value);
        // A fresh store reads the same: nothing lives only in memory.
        EXPECT_EQ(JsonSettingsStore(folder / "wavlet").arrayForKey("hotkeyChannels"), c.value);
    }
}

TEST(JsonSettingsStore, SingleValuesSitBesideTheBindingsWithTheirTypes)
{
    TempFolder folder;
    JsonSettingsStore store(folder / "wavlet");
    EXPECT_FALSE(store.valueForKey("volume"));
    ASSERT_TRUE(store.writeArray("hotkeyChannels", {"p1", "p2"}));
    ASSERT_TRUE(store.writeValue("volume", 0.3));
    ASSERT_TRUE(store.writeValue("lastChannel", "p4fyn"));
    ASSERT_TRUE(store.writeValue("keepAwake", false));

    // Reading through a second store proves that the three single values and the array all reached
    // the file, and that no later write dropped an earlier key.
    JsonSettingsStore again(folder / "wavlet");
    EXPECT_EQ(again.valueForKey("volume"), SettingValue(0.3));
    EXPECT_EQ(again.valueForKey("lastChannel"), SettingValue("p4fyn"));
    // False is easily mistaken for a missing key, so it is checked as a stored value.
    EXPECT_EQ(again.valueForKey("keepAwake"), SettingValue(false));
    EXPECT_EQ(again.arrayForKey("hotkeyChannels"), (Array{"p1", "p2"}));
    EXPECT_FALSE(again.arrayForKey("volume")) << "a number is not an array";
    // The file holds plain JSON numbers: another tool reads 0.3, not a text.
    EXPECT_NE(readText(again.path()).find("\"volume\": 0.3"), std::string::npos);
}

TEST(JsonSettingsStore, ReaderKeepsArrayNonArrayAndForeignElementsApart)
{
    struct Case
    {
        const char* name;
        const char* bytes;
        std::optional<Array> expected;
    };
    // No result means there is no array under the key, whatever the cause. Inside an array, an
    // element that can't be represented becomes an empty SettingValue instead of being skipped, so
    // the others keep their positions: ["p1", {}] still has two elements.
    const Case cases[] = {
        {"missing file reads as no bytes", "", std::nullopt},
        {"key missing", R"({"other": ["p1"]})", std::nullopt},
        {"text, not an array", R"({"hotkeyChannels": "p1"})", std::nullopt},
        {"object, not an array", R"({"hotkeyChannels": {"0": "p1"}})", std::nullopt},
        {"null", R"({"hotkeyChannels": null})", std::nullopt},
        {"array of texts", R"({"hotkeyChannels": ["p4fyn"]})", Array{"p4fyn"}},
        {"number element stays a number", R"({"hotkeyChannels": ["p1", 7]})", Array{"p1", 7}},
        {"object element is not a text", R"({"hotkeyChannels": ["p1", {}]})", Array{"p1", SettingValue()}},
        {"null element is not a text", R"({"hotkeyChannels": [null]})", Array{SettingValue()}},
        {"not JSON", "hotkeyChannels = p1", std::nullopt},
        {"JSON but not an object", R"(["p1", "p2"])", std::nullopt},
        {"truncated", R"({"hotkeyChannels": ["p1", "p2")", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // arrayIn works on bytes alone, so these cases need neither a folder nor a store.
        EXPECT_EQ(JsonSettingsStore::arrayIn(c.bytes, "hotkeyChannels"), c.expected);
    }
}

TEST(JsonSettingsStore, WriteReplacesOnlyItsKey)
{
    TempFolder folder;
    const std::string path = folder / "wavlet/settings.json";
    writeText(path, R"({"zeta": {"nested": [1, {"deep": null}]}, "hotkeyChannels": ["old"], "flag": true,
                        "note": "kept \u00e6"})");
    JsonSettingsStore store(folder / "wavlet");
    ASSERT_TRUE(store.writeArray("hotkeyChannels", {"p1", "", "p3", "", ""}));

    const QJsonObject after = parsed(readText(path));
    const QJsonObject expected = parsed(R"({"zeta": {"nested": [1, {"deep": null}]},
        "hotkeyChannels": ["p1", "", "p3", "", ""], "flag": true, "note": "kept \u00e6"})");
    // Comparing parsed objects leaves key order and white space free; only names and values must
    // match.
    EXPECT_EQ(after, expected);
}

TEST(JsonSettingsStore, EveryReadSeesWhatAnotherProcessWrote)
{
    // Reads are answered from memory while the file is unchanged; each way another program may
    // change it must still show at the next read.
    TempFolder folder;
    const std::string path = folder / "wavlet/settings.json";
    writeText(path, R"({"hotkeyChannels": ["p1", "p2"]})");
    JsonSettingsStore store(folder / "wavlet");
    // One store lives through the whole test, since a fresh one would have nothing remembered that
    // could be out of date.
    const auto read = [&store] { return store.arrayForKey("hotkeyChannels"); };
    EXPECT_EQ(read(), (SettingValue::Array{"p1", "p2"}));
    EXPECT_EQ(read(), (SettingValue::Array{"p1", "p2"}));

    // The order matters: each change starts from the file the one before it left, so "removed"
    // needs a file to remove and "back again" shows that a missing file isn't remembered as
    // missing.
    const struct
    {
        const char* name;
        std::function<void()> change;
        std::optional<SettingValue::Array> expected;
    } cases[] = {
        {"rewritten in place, same size",
         [&] {
             // Mode r+ writes over the old bytes without truncating, so the file keeps its inode.
             // Old and new text are both 32 bytes long, so a check of inode and size alone would
             // miss this change.
             std::FILE* f = std::fopen(path.c_str(), "r+");
             std::fputs(R"({"hotkeyChannels": ["p3", "p4"]})", f);
             std::fclose(f);
         },
         SettingValue::Array{"p3", "p4"}},
        {"replaced by rename",
         [&] {
             // The new text is again 32 bytes, but the rename puts a different file under the same
             // path.
             writeText(path + ".new", R"({"hotkeyChannels": ["p5", "p6"]})");
             std::filesystem::rename(path + ".new", path);
         },
         SettingValue::Array{"p5", "p6"}},
        {"removed", [&] { std::filesystem::remove(path); }, std::nullopt},
        {"back again", [&] { writeText(path, R"({"hotkeyChannels": ["p8"]})"); }, SettingValue::Array{"p8"}},
        {"written by another store", [&] { JsonSettingsStore(folder / "wavlet").setArray("hotkeyChannels", {"p2"}); },
         SettingValue::Array{"p2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_EQ(read(), c.expected);
        // The second read may be answered from memory, so it shows that the memory now holds the
        // new state too.
        EXPECT_EQ(read(), c.expected);
    }
    // The store's own write must replace what it remembers, just as a foreign one does.
    store.setArray("hotkeyChannels", {"p1"});
    EXPECT_EQ(read(), SettingValue::Array{"p1"});
}

TEST(JsonSettingsStore, CorruptFileReadsAsEmptyAndIsKeptAsideBeforeTheNextWrite)
{
    TempFolder folder;
    const std::string path = folder / "wavlet/settings.json";
    const std::string garbage = "{\"hotkeyChannels\": [\"p1\", \"p4fyn\"\x00\xff garbage";
    writeText(path, garbage);
    JsonSettingsStore store(folder / "wavlet");

    // Content that doesn't parse gives the same answer as a missing key, not a partial array,
    // although complete elements come before the break.
    EXPECT_EQ(store.arrayForKey("hotkeyChannels"), std::nullopt);
    // Reading never writes: the corrupt file is still there, untouched.
    EXPECT_EQ(readText(path), garbage);
    EXPECT_FALSE(std::filesystem::exists(path + ".bad"));

    ASSERT_TRUE(store.writeArray("hotkeyChannels", {"p1", "p2", "p3", "", ""}));
    // The corrupt bytes must be kept exactly, so that the user can still recover settings from
    // them by hand.
    EXPECT_EQ(readText(path + ".bad"), garbage);
    EXPECT_EQ(store.arrayForKey("hotkeyChannels"), (Array{"p1", "p2", "p3", "", ""}));

    // A second corruption gets its own copy; the first one is never overwritten.
    writeText(path, "second garbage");
    ASSERT_TRUE(store.writeArray("hotkeyChannels", {"p6"}));
    EXPECT_EQ(readText(path + ".bad"), garbage);
    EXPECT_EQ(readText(path + ".bad.2"), "second garbage");
    EXPECT_EQ(store.arrayForKey("hotkeyChannels"), (Array{"p6"}));
}

TEST(JsonSettingsStore, KeyThatWouldNotReadBackIsKeptAsideLikeACorruptFile)
{
    // Qt reads a key that begins with U+FEFF as the plain key yet writes both: a write into this
    // file would read back as the old bindings, every time.
    TempFolder folder;
    const std::string path = folder / "wavlet/settings.json";
    // The three bytes EF BB BF are U+FEFF in UTF-8. The last escape ends before the h because h is
    // not a hex digit; a letter from a to f there would be read as part of it.
    const std::string marked = "{\"\xEF\xBB\xBFhotkeyChannels\": [\"p3\"], \"volume\": 0.5}";
    writeText(path, marked);
    JsonSettingsStore store(folder / "wavlet");
    ASSERT_TRUE(store.writeArray("hotkeyChannels", {"p1", "p2", "", "", ""}));
    EXPECT_EQ(store.arrayForKey("hotkeyChannels"), (Array{"p1", "p2", "", "", ""}));
    // The copy is the whole original file, so the volume beside the marked key is kept as well.
    EXPECT_EQ(readText(path + ".bad"), marked);
}

TEST(JsonSettingsStore, EmptyFileIsAnEmptyStoreWithNothingToKeep)
{
    TempFolder folder;
    const std::string path = folder / "wavlet/settings.json";
    // White space alone is no JSON document either, but it holds nothing worth saving, so it must
    // not take the path of a corrupt file and leave a .bad copy.
    writeText(path, "  \n");
    JsonSettingsStore store(folder / "wavlet");
    EXPECT_EQ(store.arrayForKey("hotkeyChannels"), std::nullopt);
    ASSERT_TRUE(store.writeArray("hotkeyChannels", {"p1"}));
    EXPECT_FALSE(std::filesystem::exists(path + ".bad"));
}

TEST(JsonSettingsStore, MissingFoldersAreMadeOnFirstWrite)
{
    TempFolder folder;
    // None of the three folders exists yet. The read before the write must cope with that and
    // simply find nothing.
    JsonSettingsStore store(folder / "a/b/wavlet");
    EXPECT_EQ(store.arrayForKey("hotkeyChannels"), std::nullopt);
    ASSERT_TRUE(store.writeArray("hotkeyChannels", {"p1"}));
    EXPECT_EQ(store.arrayForKey("hotkeyChannels"), Array{"p1"});
    // The file must end up readable and writable for its owner and closed to everyone else, mode
    // 0600; the mask leaves only the nine permission bits to compare.
    const auto mode = std::filesystem::status(folder / "a/b/wavlet/settings.json").permissions();
    EXPECT_EQ(mode & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(JsonSettingsStore, UnusableFolderReadsAsEmptyAndWritesNothing)
{
    // Each case makes the settings unreachable in a way that holds for root too.
    TempFolder folder;
    {
        SCOPED_TRACE("config home is a file");
        // A path can't lead through a plain file, so wavlet can be neither opened nor created
        // below it.
        writeText(folder / "file", "x");
        JsonSettingsStore store(folder / "file/wavlet");
        EXPECT_EQ(store.arrayForKey("hotkeyChannels"), std::nullopt);
        EXPECT_FALSE(store.writeArray("hotkeyChannels", {"p1"}));
        EXPECT_EQ(readText(folder / "file"), "x");
    }
    {
        SCOPED_TRACE("settings.json is a folder");
        // The folder under the file's name has a child, so a rename can't replace it, and the
        // child shows afterwards that nothing was cleared away.
        std::filesystem::create_directories(folder / "dir/wavlet/settings.json/inside");
        JsonSettingsStore store(folder / "dir/wavlet");
        EXPECT_EQ(store.arrayForKey("hotkeyChannels"), std::nullopt);
        EXPECT_FALSE(store.writeArray("hotkeyChannels", {"p1"}));
        EXPECT_TRUE(std::filesystem::is_directory(folder / "dir/wavlet/settings.json/inside"));
        // Keeping aside is for files with bad content; a folder in the way must stay where it is.
        EXPECT_FALSE(std::filesystem::exists(folder / "dir/wavlet/settings.json.bad"));
    }
}

TEST(JsonSettingsStore, UnreadableFolderLosesNothing)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder; the folder cases above cover root";
    TempFolder folder;
    const std::string path = folder / "wavlet/settings.json";
    writeText(path, R"({"hotkeyChannels": ["p1"], "other": 1})");
    // Without search permission on the folder the file in it can't be opened, though it exists and
    // is valid.
    std::filesystem::permissions(folder / "wavlet", std::filesystem::perms::none);
    JsonSettingsStore store(folder / "wavlet");
    EXPECT_EQ(store.arrayForKey("hotkeyChannels"), std::nullopt);
    // The write must fail rather than treat the unreadable file as an empty store, which would
    // lose "other".
    EXPECT_FALSE(store.writeArray("hotkeyChannels", {"p2"}));
    // Access has to come back before the checks, because the test reads the file under the same
    // permissions.
    std::filesystem::permissions(folder / "wavlet", std::filesystem::perms::owner_all);
    EXPECT_EQ(parsed(readText(path)), parsed(R"({"hotkeyChannels": ["p1"], "other": 1})"));
    EXPECT_FALSE(std::filesystem::exists(path + ".bad"));
}

TEST(JsonSettingsStore, SymbolicLinkIsKeptAndItsTargetReplaced)
{
    TempFolder folder;
    writeText(folder / "dotfiles/settings.json", R"({"hotkeyChannels": ["p1"]})");
    std::filesystem::create_directories(folder / "wavlet");
    // The link stands where the store expects its file, as when settings are kept in a separate
    // folder and linked into place.
    std::filesystem::create_symlink(folder / "dotfiles/settings.json", folder / "wavlet/settings.json");
    JsonSettingsStore store(folder / "wavlet");
    ASSERT_TRUE(store.writeArray("hotkeyChannels", {"p2"}));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "wavlet/settings.json"));
    // Reading the target by its own path shows that the new array went there and not into a file
    // that took the link's place.
    EXPECT_EQ(JsonSettingsStore::arrayIn(readText(folder / "dotfiles/settings.json"), "hotkeyChannels"), Array{"p2"});
}

// A child process rewrites the file without pause until it is killed, and the parent then checks
// what is left. The wait grows by 1.7 ms a round, from 3 ms to 18.3 ms, so the kills land at
// different points of a write. All rounds share one folder, so each child also has to cope with
// what the last kill left behind.
TEST(JsonSettingsStore, KillDuringWritesLeavesOldOrNewFileNeverAMix)
{
    TempFolder folder;
    const std::string wavlet = folder / "wavlet";
    const Array a{"p1", "p2", "p3", "", ""};
    const Array b{"p4fyn", "p5syd", "p6", "p8", "p3"};
    // The file starts out holding a, so a child killed before its first write finishes still
    // leaves one of the two expected arrays.
    ASSERT_TRUE(JsonSettingsStore(wavlet).writeArray("hotkeyChannels", a));
    // A big neighbour key makes each write take long enough to be cut in the middle.
    ASSERT_TRUE(JsonSettingsStore(wavlet).writeArray("padding", Array(20000, "x")));

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child stays in its loop until SIGKILL, which runs no destructors, so it can neither
        // remove the parent's folder nor go on to run other tests.
        if (child == 0) {
            JsonSettingsStore store(wavlet);
            for (int i = 0;; ++i)
                store.writeArray("hotkeyChannels", i % 2 ? a : b);
        }
        ::usleep(static_cast<useconds_t>(3000 + round * 1700));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The child has been waited for by now, so nothing writes any more, and a fresh store sees
        // just what is on disk.
        const auto read = JsonSettingsStore(wavlet).arrayForKey("hotkeyChannels");
        ASSERT_TRUE(read == a || read == b);
        // The big key is untouched by the child's calls but rewritten with each of them, so a lost
        // or shortened copy would show here.
        EXPECT_EQ(JsonSettingsStore(wavlet).arrayForKey("padding")->size(), 20000u);
    }
}

} // namespace
} // namespace wavlet
