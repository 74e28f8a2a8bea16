// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target for reading the settings file: whatever bytes the file holds (a crash halfway, a
// hand edit, another program's output), reading must not fail, and a write must keep every other
// key and give back exactly the bindings written.

#include "FuzzCheck.h"
#include "xdg/JsonSettingsStore.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace
{

using wavlet::JsonSettingsStore;
using wavlet::SettingValue;

const std::string kKey = "hotkeyChannels";

std::optional<QJsonObject> strictObject(std::string_view bytes)
{
    QJsonParseError error{};
    const auto document =
        QJsonDocument::fromJson(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The object as Qt writes it once reading and writing no longer change it: the text Qt settles on.
// Each round drops one leading U+FEFF of a key, so a key with several needs several rounds.
QByteArray settled(const QJsonObject& object)
{
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    for (int round = 0; round < 64; ++round) {
        QByteArray next = QJsonDocument(QJsonDocument::fromJson(text).object()).toJson(QJsonDocument::Compact);
        if (next == text)
            break;
        text = std::move(next);
    }
    return text;
}

bool isBlank(std::string_view bytes)
{
    return bytes.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

void checkWrite(std::string_view bytes, const SettingValue::Array& bindings, bool again = true)
{
    const auto written = JsonSettingsStore::withArray(bytes, kKey, bindings);
    const auto before = isBlank(bytes) ? std::optional<QJsonObject>(QJsonObject()) : strictObject(bytes);
    // A write is refused when the bytes are no JSON object, or when what it would write does not
    // read back (the store then keeps the bytes aside and starts afresh).
    if (!before)
        FUZZ_CHECK(!written.has_value());
    if (!written)
        return;
    const auto after = strictObject(*written);
    FUZZ_CHECK(after.has_value());
    FUZZ_CHECK(JsonSettingsStore::arrayIn(*written, kKey) == bindings);
    // Every other key as it was, compared as Qt settles it: Qt 6.4 keeps a raw U+FEFF at the start
    // of a string or key on the first read of a file and drops it on the next, so such marks may go
    // (its only loss; the store's own key is guarded in withArray).
    QJsonObject othersBefore = *before;
    QJsonObject othersAfter = *after;
    othersBefore.remove(QString::fromStdString(kKey));
    othersAfter.remove(QString::fromStdString(kKey));
    FUZZ_CHECK(settled(othersBefore) == settled(othersAfter));
    // The file as written goes through the next write just as well. (Not byte for byte: Qt sorts a
    // key that began with U+FEFF by the mark it then drops, so the order of keys may settle once.)
    if (again)
        checkWrite(*written, bindings, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto stored = JsonSettingsStore::arrayIn(bytes, kKey);
    if (stored) {
        FUZZ_CHECK(strictObject(bytes).has_value());
        // What the hotkey slots make of it: texts only, or nothing at all.
        for (const SettingValue& v : *stored)
            (void)v.text();
    }

    checkWrite(bytes, SettingValue::Array{"p1", "p2", "p3", "", ""});
    checkWrite(bytes, SettingValue::Array{"p4fyn", "", "\xC3\xA6\xC3\xB8\xC3\xA5", "\"\\\n", "p5esb", "", ""});
    return 0;
}
