// SPDX-License-Identifier: GPL-3.0-or-later
// Kills a process that keeps changing hotkey bindings through the real settings file, with
// SIGKILL at random moments, a thousand times. After every kill the file must be a valid JSON
// object holding the other keys as they were and either the bindings before the change in flight
// or after it; a corrupt file the process found must have been kept aside before it was replaced.

#include "BindingChanges.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

namespace fs = std::filesystem;
using Bindings = std::vector<std::string>;

constexpr int kTrials = 1000;
// One trial in this many starts from a corrupt file.
constexpr int kCorruptEvery = 10;

std::optional<std::string> readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::optional<QJsonObject> jsonObject(const std::string& bytes)
{
    QJsonParseError error{};
    const auto document =
        QJsonDocument::fromJson(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

Bindings apply(Bindings bindings, std::uint64_t step)
{
    const auto change = wavlet::reliability::bindingChange(step);
    bindings.at(std::size_t(change.slot)) = change.id.value_or("");
    return bindings;
}

std::optional<Bindings> bindingsIn(const QJsonObject& object)
{
    const QJsonValue value = object.value("hotkeyChannels");
    if (!value.isArray())
        return std::nullopt;
    Bindings bindings;
    for (const QJsonValue& v : value.toArray()) {
        if (!v.isString())
            return std::nullopt;
        bindings.push_back(v.toString().toStdString());
    }
    return bindings;
}

// Bytes the store cannot read as a JSON object, as crashes, disks and people leave them.
std::string corruptBytes(std::mt19937_64& random, int kind)
{
    switch (kind % 4) {
    case 0:
        return R"({"hotkeyChannels": ["p1", "p2", "p3", "", ""], "volum)"; // cut short
    case 1:
        return std::string(300, '\0'); // a crash before the data blocks reached the disk
    case 2:
        return R"(["p1", "p2"])"; // not an object
    default: {
        std::string bytes(64 + random() % 512, '\0');
        for (char& c : bytes)
            c = char(random() & 0xFF);
        bytes[0] = '\x89'; // never a JSON text
        return bytes;
    }
    }
}

struct Victim
{
    pid_t pid = -1;
    FILE* out = nullptr;
};

Victim spawnVictim(const fs::path& folder, std::uint64_t firstStep)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const std::string binary = WAVLET_SETTINGS_CHURN;
    const std::string folderArg = folder.string();
    const std::string stepArg = std::to_string(firstStep);
    char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>(folderArg.c_str()),
                    const_cast<char*>(stepArg.c_str()), nullptr};
    Victim victim;
    if (posix_spawn(&victim.pid, binary.c_str(), &actions, nullptr, argv, environ) != 0)
        victim.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    victim.out = ::fdopen(fds[0], "r");
    return victim;
}

TEST(SettingsDurability, AThousandKillsNeverLeaveABrokenFileOrLoseACorruptOne)
{
    const fs::path root = fs::temp_directory_path() / ("wavlet-kill-" + std::to_string(::getpid()));
    const fs::path folder = root / "wavlet";
    fs::create_directories(folder);
    const fs::path file = folder / "settings.json";

    // Keys of other versions or other tools must come through every write.
    QJsonObject others;
    others.insert("volume", 0.7);
    others.insert("window", QJsonObject{{"x", 10}, {"y", -3}});
    QJsonObject initial = others;
    initial.insert("hotkeyChannels", QJsonArray{"p1", "p2", "p3", "", ""});
    writeAll(file, QJsonDocument(initial).toJson().toStdString());

    Bindings bindings = {"p1", "p2", "p3", "", ""};
    std::optional<QJsonObject> expectedOthers = others;
    std::uint64_t step = 0;

    std::mt19937_64 random(20240607);
    int killedBeforeFirstChange = 0, foundOld = 0, foundNew = 0, corruptTrials = 0, keptAside = 0,
        corruptStillInPlace = 0, leftoverTemporaries = 0;
    std::uint64_t changesSeen = 0;
    const auto started = std::chrono::steady_clock::now();

    // The corrupt bytes in the file, until a write replaces them.
    std::optional<std::string> corrupt;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial) + ", step " + std::to_string(step));
        if (trial % kCorruptEvery == kCorruptEvery - 1) {
            corrupt = corruptBytes(random, trial / kCorruptEvery);
            writeAll(file, *corrupt);
            ++corruptTrials;
            bindings = Bindings(5, ""); // what the store reads from it
            expectedOthers.reset();     // nothing to keep from a file that cannot be read
        }

        Victim victim = spawnVictim(folder, step);
        ASSERT_GT(victim.pid, 0);
        char line[64] = {};
        ASSERT_TRUE(std::fgets(line, sizeof line, victim.out));
        ASSERT_STREQ(line, "ready\n");
        // Anywhere in the first few changes: each is a read, a rewrite and two flushes to disk.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 15000));
        ::kill(victim.pid, SIGKILL);
        int status = 0;
        ::waitpid(victim.pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the victim ended by itself";
        std::uint64_t acknowledged = 0;
        while (std::fgets(line, sizeof line, victim.out))
            ++acknowledged;
        std::fclose(victim.out);
        changesSeen += acknowledged;
        if (acknowledged == 0)
            ++killedBeforeFirstChange;

        const auto bytes = readAll(file);
        ASSERT_TRUE(bytes.has_value()) << "the settings file is gone";

        if (corrupt && *bytes == *corrupt) {
            // Killed before the first write went through: nothing replaced it, nothing may claim
            // to have changed.
            ASSERT_EQ(acknowledged, 0u);
            ++corruptStillInPlace;
            // The next trial starts from it again; a copy kept aside already stays.
            continue;
        }

        const auto object = jsonObject(*bytes);
        ASSERT_TRUE(object.has_value()) << "not a JSON object: " << bytes->substr(0, 200);
        const auto stored = bindingsIn(*object);
        ASSERT_TRUE(stored.has_value());

        const Bindings before = [&] {
            Bindings b = bindings;
            for (std::uint64_t k = 0; k < acknowledged; ++k)
                b = apply(b, step + k);
            return b;
        }();
        const Bindings after = apply(before, step + acknowledged);
        if (*stored == before) {
            ++foundOld;
            step += acknowledged;
        } else if (*stored == after) {
            ++foundNew;
            step += acknowledged + 1;
        } else {
            FAIL() << "the bindings are neither those before nor after the change in flight";
        }
        bindings = *stored;

        QJsonObject rest = *object;
        rest.remove("hotkeyChannels");
        if (expectedOthers) {
            ASSERT_EQ(rest, *expectedOthers) << "other keys were lost";
        }
        expectedOthers = rest;

        int copies = 0;
        bool kept = false;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("settings.json.bad", 0) == 0) {
                ++copies;
                kept = kept || (corrupt && readAll(entry.path()) == corrupt);
                fs::remove(entry.path());
            } else if (name.rfind("settings.json.", 0) == 0) {
                // A temporary the kill left before its rename: never the settings themselves.
                ++leftoverTemporaries;
                fs::remove(entry.path());
            }
        }
        if (corrupt) {
            ASSERT_TRUE(kept) << "the corrupt file was replaced without a copy kept";
            ++keptAside;
            corrupt.reset();
        } else {
            ASSERT_EQ(copies, 0) << "a readable file was kept aside";
        }
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("settings kill test: %d trials in %.1f s, %llu changes acknowledged\n", kTrials, seconds,
                static_cast<unsigned long long>(changesSeen));
    std::printf("  killed before the first change returned: %d\n", killedBeforeFirstChange);
    std::printf("  file held the bindings before the change in flight: %d, after it: %d\n", foundOld, foundNew);
    std::printf("  trials from a corrupt file: %d (kept aside, then replaced: %d; still in place: %d)\n", corruptTrials,
                keptAside, corruptStillInPlace);
    std::printf("  temporary files left behind by a kill: %d\n", leftoverTemporaries);
    EXPECT_GT(foundNew, 0) << "no kill landed between a write and its acknowledgement; the test is too coarse";
    fs::remove_all(root);
}

} // namespace
