// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wavlet
{

// A typed value as the settings store keeps it. Maps are not needed by anyone and not offered.
struct SettingValue
{
    using Array = std::vector<SettingValue>;
    std::variant<std::monostate, bool, double, std::string, Array> value;

    SettingValue() = default;
    SettingValue(bool b) : value(b) {}
    SettingValue(double d) : value(d) {}
    SettingValue(int i) : value(static_cast<double>(i)) {}
    SettingValue(std::string s) : value(std::move(s)) {}
    SettingValue(const char* s) : value(std::string(s)) {}
    SettingValue(Array a) : value(std::move(a)) {}

    const std::string* text() const { return std::get_if<std::string>(&value); }
    const double* number() const { return std::get_if<double>(&value); }
    const bool* flag() const { return std::get_if<bool>(&value); }
    bool operator==(const SettingValue&) const = default;
};

// The user's settings, kept between runs. Reads go to the store every time.
class SettingsStore
{
  public:
    virtual ~SettingsStore() = default;
    // The array under the key; none when the key is missing or holds something that is not an array.
    virtual std::optional<SettingValue::Array> arrayForKey(const std::string& key) = 0;
    // Replaces the value under the key; other keys are kept.
    virtual void setArray(const std::string& key, const SettingValue::Array& array) = 0;
    // The value under the key, of whatever type; none when the key is missing.
    virtual std::optional<SettingValue> valueForKey(const std::string& key) = 0;
    // Replaces the value under the key; other keys are kept.
    virtual void setValue(const std::string& key, const SettingValue& value) = 0;
};

} // namespace wavlet
