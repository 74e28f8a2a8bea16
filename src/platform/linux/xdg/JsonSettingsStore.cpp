// SPDX-License-Identifier: GPL-3.0-or-later
#include "JsonSettingsStore.h"

#include "AtomicFile.h"
#include "Diagnostics.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace wavlet
{
namespace
{

void report(const std::string& what)
{
    note("settings: %s", what.c_str());
}

bool isBlank(std::string_view bytes)
{
    return bytes.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// None when the bytes are not a JSON object.
std::optional<QJsonObject> objectIn(std::string_view bytes)
{
    if (isBlank(bytes))
        return QJsonObject();
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

SettingValue fromJson(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return SettingValue(value.toBool());
    case QJsonValue::Double:
        return SettingValue(value.toDouble());
    case QJsonValue::String:
        return SettingValue(value.toString().toStdString());
    case QJsonValue::Array: {
        SettingValue::Array array;
        for (const QJsonValue& element : value.toArray())
            array.push_back(fromJson(element));
        return SettingValue(std::move(array));
    }
    default:
        // null and objects: kept in the file as they are, offered to nobody.
        return SettingValue();
    }
}

QJsonValue toJson(const SettingValue& value)
{
    if (const auto* b = std::get_if<bool>(&value.value))
        return QJsonValue(*b);
    if (const auto* d = std::get_if<double>(&value.value))
        return QJsonValue(*d);
    if (const auto* s = std::get_if<std::string>(&value.value))
        return QJsonValue(QString::fromStdString(*s));
    if (const auto* a = std::get_if<SettingValue::Array>(&value.value)) {
        QJsonArray array;
        for (const SettingValue& element : *a)
            array.append(toJson(element));
        return array;
    }
    return QJsonValue(QJsonValue::Null);
}

} // namespace

JsonSettingsStore::JsonSettingsStore() : JsonSettingsStore(xdg::configHome() + "/wavlet") {}

JsonSettingsStore::JsonSettingsStore(std::string folder) : folder_(std::move(folder)), path_(folder_ + "/settings.json")
{
}

std::optional<SettingValue::Array> JsonSettingsStore::arrayIn(std::string_view bytes, const std::string& key)
{
    const auto object = objectIn(bytes);
    if (!object)
        return std::nullopt;
    const QJsonValue value = object->value(QString::fromStdString(key));
    if (!value.isArray())
        return std::nullopt;
    return std::get<SettingValue::Array>(fromJson(value).value);
}

std::optional<SettingValue> JsonSettingsStore::valueIn(std::string_view bytes, const std::string& key)
{
    const auto object = objectIn(bytes);
    if (!object)
        return std::nullopt;
    const QJsonValue value = object->value(QString::fromStdString(key));
    if (value.isUndefined())
        return std::nullopt;
    return fromJson(value);
}

std::optional<std::string> JsonSettingsStore::withArray(std::string_view bytes, const std::string& key,
                                                        const SettingValue::Array& array)
{
    return withValue(bytes, key, SettingValue(array));
}

std::optional<std::string> JsonSettingsStore::withValue(std::string_view bytes, const std::string& key,
                                                        const SettingValue& setting)
{
    auto object = objectIn(bytes);
    if (!object)
        return std::nullopt;
    const QString name = QString::fromStdString(key);
    const QJsonValue value = toJson(setting);
    object->insert(name, value);
    std::string written = QJsonDocument(*object).toJson(QJsonDocument::Indented).toStdString();
    // Qt 6.4 reads a key that begins with a raw U+FEFF as if the mark were not there, yet keeps it
    // apart and writes it back beside ours under the same name; the next read would give the old
    // value. Such a file cannot be written to, like one that is no JSON object. (A value that does
    // not come back even on its own is no fault of the file.)
    const auto readsBack = [&name](const std::string& text, const QJsonValue& expected) {
        const auto again = objectIn(text);
        return again && again->value(name) == expected;
    };
    if (!readsBack(written, value)) {
        QJsonObject alone;
        alone.insert(name, value);
        if (readsBack(QJsonDocument(alone).toJson(QJsonDocument::Indented).toStdString(), value))
            return std::nullopt;
    }
    return written;
}

bool JsonSettingsStore::Stamp::operator==(const Stamp& other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

std::optional<JsonSettingsStore::Stamp> JsonSettingsStore::stampOf(const std::string& path)
{
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return Stamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

std::optional<SettingValue::Array> JsonSettingsStore::arrayForKey(const std::string& key)
{
    // A menu rebuild reads the bindings some thirty times; parsing the file each time was most
    // of its cost. A write replaces the file (a new inode) and touches its times, so a changed
    // stamp catches every write, ours or another process's.
    const auto before = stampOf(path_);
    if (before && readStamp_ && *before == *readStamp_) {
        if (const auto it = answers_.find(key); it != answers_.end())
            return it->second;
    }
    const auto bytes = xdg::readFile(path_);
    if (!bytes) {
        if (errno != ENOENT)
            report("cannot read " + path_ + ": " + std::strerror(errno));
        readStamp_.reset();
        answers_.clear();
        return std::nullopt;
    }
    auto answer = arrayIn(*bytes, key);
    // Kept only when the file did not change while it was read.
    const auto after = stampOf(path_);
    if (before && after && *before == *after) {
        if (!readStamp_ || !(*readStamp_ == *after))
            answers_.clear();
        readStamp_ = after;
        answers_[key] = answer;
    } else {
        readStamp_.reset();
        answers_.clear();
    }
    return answer;
}

void JsonSettingsStore::setArray(const std::string& key, const SettingValue::Array& array)
{
    writeArray(key, array);
}

std::optional<SettingValue> JsonSettingsStore::valueForKey(const std::string& key)
{
    const auto bytes = xdg::readFile(path_);
    if (!bytes) {
        if (errno != ENOENT)
            report("cannot read " + path_ + ": " + std::strerror(errno));
        return std::nullopt;
    }
    return valueIn(*bytes, key);
}

void JsonSettingsStore::setValue(const std::string& key, const SettingValue& value)
{
    writeValue(key, value);
}

bool JsonSettingsStore::writeArray(const std::string& key, const SettingValue::Array& array)
{
    return writeValue(key, SettingValue(array));
}

bool JsonSettingsStore::writeValue(const std::string& key, const SettingValue& value)
{
    std::string current;
    if (auto bytes = xdg::readFile(path_)) {
        current = std::move(*bytes);
    } else if (errno != ENOENT) {
        // A file we cannot read may hold keys we cannot see; writing would lose them.
        report("not writing " + path_ + ", it cannot be read: " + std::strerror(errno));
        return false;
    }
    auto updated = withValue(current, key, value);
    if (!updated) {
        if (!keepAside(current))
            return false;
        updated = withValue("", key, value);
        if (!updated)
            return false;
    }
    readStamp_.reset();
    answers_.clear();
    if (!xdg::makeFolders(folder_) || !xdg::writeFileAtomically(path_, *updated)) {
        report("cannot write " + path_ + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

bool JsonSettingsStore::keepAside(const std::string& bytes)
{
    // Never over an earlier copy: each corrupt file the user may want back gets its own name.
    for (int n = 1; n <= 100; ++n) {
        const std::string aside = path_ + ".bad" + (n == 1 ? "" : "." + std::to_string(n));
        if (::access(aside.c_str(), F_OK) == 0)
            continue;
        if (xdg::writeFileAtomically(aside, bytes)) {
            report("kept the unreadable settings as " + aside);
            return true;
        }
        break;
    }
    report("cannot keep the unreadable settings aside; not writing " + path_);
    return false;
}

} // namespace wavlet
