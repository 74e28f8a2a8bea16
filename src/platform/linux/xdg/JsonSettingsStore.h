// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user's settings as a JSON object in $XDG_CONFIG_HOME/wavlet/settings.json. Every read
// looks at the file: while its identity, size and times are those of the last read, the answer
// of that read is given again, so another process's write is seen at the next read. A write replaces its one key, keeps
// every other key as it was, and replaces the file atomically. A file that is not a JSON object reads as empty and is
// kept aside as settings.json.bad (then .bad.2, .bad.3, ...) before the next write replaces it.

#include "platform/SettingsStore.h"

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace wavlet
{

class JsonSettingsStore : public SettingsStore
{
  public:
    // The folder holding settings.json; by default $XDG_CONFIG_HOME/wavlet.
    JsonSettingsStore();
    explicit JsonSettingsStore(std::string folder);

    std::optional<SettingValue::Array> arrayForKey(const std::string& key) override;
    void setArray(const std::string& key, const SettingValue::Array& array) override;
    std::optional<SettingValue> valueForKey(const std::string& key) override;
    void setValue(const std::string& key, const SettingValue& value) override;

    // Like setArray, and tells whether the new value reached the disk.
    bool writeArray(const std::string& key, const SettingValue::Array& array);
    // Like setValue, and tells whether the new value reached the disk.
    bool writeValue(const std::string& key, const SettingValue& value);

    const std::string& path() const { return path_; }

    // The reader, a pure function of the file's bytes: the array under the key, or none when the
    // bytes are not a JSON object, the key is missing, or its value is not an array.
    static std::optional<SettingValue::Array> arrayIn(std::string_view bytes, const std::string& key);
    // The bytes with the key's value replaced; none when the bytes are not a JSON object (empty
    // or blank bytes count as an empty object) or when the result would not read back as written.
    static std::optional<std::string> withArray(std::string_view bytes, const std::string& key,
                                                const SettingValue::Array& array);
    // The same for a value of any type.
    static std::optional<SettingValue> valueIn(std::string_view bytes, const std::string& key);
    static std::optional<std::string> withValue(std::string_view bytes, const std::string& key,
                                                const SettingValue& value);

  private:
    bool keepAside(const std::string& bytes);

    // What stat says of the file; equal stamps mean bytes already read.
    struct Stamp
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp& other) const;
    };
    static std::optional<Stamp> stampOf(const std::string& path);

    std::string folder_;
    std::string path_;
    std::optional<Stamp> readStamp_;
    std::map<std::string, std::optional<SettingValue::Array>> answers_; // by key, for readStamp_
};

} // namespace wavlet
