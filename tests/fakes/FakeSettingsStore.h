// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An in-memory settings store holding typed values, so that a test can plant what a real store
// might hold: an array with a number in it, a text where an array belongs.

#include "platform/SettingsStore.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wavlet::fakes
{

class FakeSettingsStore : public SettingsStore
{
  public:
    std::optional<SettingValue::Array> arrayForKey(const std::string& key) override
    {
        ++reads;
        const auto it = values.find(key);
        if (it == values.end())
            return std::nullopt;
        if (const auto* array = std::get_if<SettingValue::Array>(&it->second.value))
            return *array;
        return std::nullopt;
    }

    void setArray(const std::string& key, const SettingValue::Array& array) override
    {
        writes.emplace_back(key, array);
        values[key] = SettingValue(array);
    }

    std::optional<SettingValue> valueForKey(const std::string& key) override
    {
        ++reads;
        const auto it = values.find(key);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    }

    void setValue(const std::string& key, const SettingValue& value) override
    {
        valueWrites.emplace_back(key, value);
        values[key] = value;
    }

    // Plants a value of any type without counting a write.
    void put(const std::string& key, SettingValue value) { values[key] = std::move(value); }
    void putTexts(const std::string& key, const std::vector<std::string>& texts)
    {
        put(key, SettingValue(SettingValue::Array(texts.begin(), texts.end())));
    }

    // The value under the key, if present.
    const SettingValue* value(const std::string& key) const
    {
        const auto it = values.find(key);
        return it == values.end() ? nullptr : &it->second;
    }

    std::map<std::string, SettingValue> values;
    int reads = 0;
    std::vector<std::pair<std::string, SettingValue::Array>> writes;
    std::vector<std::pair<std::string, SettingValue>> valueWrites;
};

} // namespace wavlet::fakes
