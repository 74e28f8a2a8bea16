// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/TopRowKeys.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>

namespace wavlet
{
namespace
{

// evdev key codes of the keys 1 to 5 by position, as XKB numbers them (Linux's + 8).
constexpr std::array<xkb_keycode_t, 5> kTopRowKeycodes{10, 11, 12, 13, 14};

// With no comma, find gives npos and substr takes the whole list; an empty list gives an empty
// string. Blanks around the entry are cut, so " fr , us" yields "fr".
std::string firstOfList(std::string_view list)
{
    const std::size_t comma = list.find(',');
    std::string_view first = list.substr(0, comma);
    while (!first.empty() && (first.front() == ' ' || first.front() == '\t'))
        first.remove_prefix(1);
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t' || first.back() == '\r'))
        first.remove_suffix(1);
    return std::string(first);
}

// Takes off one pair of matching quotes, so "de" in quotes gives de. The size check keeps a lone
// quote character from counting as both ends, and an unmatched quote stays in the value.
std::string unquoted(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// The keys of one INI group (or, with group empty, plain shell assignments), as text; a key
// given twice keeps its first value.
std::map<std::string, std::string> valuesIn(const std::string& file, std::string_view group)
{
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    bool inGroup = group.empty();
    std::string line;
    // A file that cannot be opened yields no lines, so the map comes back empty and the caller
    // moves on to its next source.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Each header switches reading on or off again, so a group ends at the next header.
            // The whole line must match, nested groups such as [Layout][x] included.
            inGroup = line == "[" + std::string(group) + "]";
            continue;
        }
        const std::size_t equals = line.find('=');
        // Keys are not trimmed, so a commented-out "#XKBLAYOUT=us" is stored under "#XKBLAYOUT"
        // and cannot be mistaken for the real setting.
        if (inGroup && equals != std::string::npos && equals > 0)
            values.emplace(line.substr(0, equals), unquoted(std::string_view(line).substr(equals + 1)));
    }
    return values;
}

std::optional<std::string> valueOf(const std::map<std::string, std::string>& values, const std::string& key)
{
    const auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// The two lists run in parallel, so the first variant belongs to the first layout: "fr,us" with
// ",intl" gives fr without a variant. A missing or empty first layout gives nullopt, which lets
// the caller try its next source.
std::optional<KeyboardLayout> named(const std::optional<std::string>& layouts,
                                    const std::optional<std::string>& variants)
{
    if (!layouts)
        return std::nullopt;
    KeyboardLayout result{firstOfList(*layouts), variants ? firstOfList(*variants) : std::string()};
    if (result.layout.empty())
        return std::nullopt;
    return result;
}

struct ContextDeleter
{
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapDeleter
{
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};

} // namespace

// Only absolute paths are accepted; a relative XDG_CONFIG_HOME falls through to HOME. With neither
// usable, kdeSettingsFile stays empty and keyboardLayout skips it.
KeyboardLayoutSources KeyboardLayoutSources::forSession()
{
    KeyboardLayoutSources sources;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        sources.kdeSettingsFile = std::string(config) + "/kxkbrc";
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        sources.kdeSettingsFile = std::string(home) + "/.config/kxkbrc";
    return sources;
}

// The first source that names a layout supplies the variant too, so a layout from one source is
// not mixed with a variant from another.
std::optional<KeyboardLayout> keyboardLayout(const KeyboardLayoutSources& sources)
{
    if (const char* layout = std::getenv("XKB_DEFAULT_LAYOUT"); layout && *layout) {
        const char* variant = std::getenv("XKB_DEFAULT_VARIANT");
        if (auto found = named(std::string(layout), variant ? std::optional<std::string>(variant) : std::nullopt))
            return found;
    }
    if (!sources.kdeSettingsFile.empty()) {
        const auto kde = valuesIn(sources.kdeSettingsFile, "Layout");
        // A missing key is a nullopt, which compares unequal to "true", so the lists count only
        // when Use says exactly that.
        if (valueOf(kde, "Use") == "true")
            if (auto found = named(valueOf(kde, "LayoutList"), valueOf(kde, "VariantList")))
                return found;
    }
    if (!sources.systemFile.empty()) {
        const auto system = valuesIn(sources.systemFile, {});
        if (auto found = named(valueOf(system, "XKBLAYOUT"), valueOf(system, "XKBVARIANT")))
            return found;
    }
    return std::nullopt;
}

// The digits are filled in first, so every early return and each skipped key leaves a usable name
// behind.
std::array<std::string, 5> topRowKeyNames(const std::optional<KeyboardLayout>& layout)
{
    std::array<std::string, 5> names{"1", "2", "3", "4", "5"};
    if (!layout)
        return names;
    // The names are given in full, so the process's XKB_DEFAULT_* cannot fill in other parts.
    std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context)
        return names;
    xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
    // The struct only borrows these pointers; layout must stay alive until the keymap has been
    // compiled.
    const xkb_rule_names rules{"evdev", "pc105", layout->layout.c_str(), layout->variant.c_str(), ""};
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
        xkb_keymap_new_from_names(context.get(), &rules, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const xkb_keysym_t* syms = nullptr;
        // Group 0, level 0 is the first layout without Shift. A key with no symbol or with several
        // is skipped. syms points into memory the keymap owns, so it is read while keymap is
        // alive.
        if (xkb_keymap_key_get_syms_by_level(keymap.get(), kTopRowKeycodes[i], 0, 0, &syms) != 1)
            continue;
        char name[64];
        // The result is the name's length, or negative for an invalid symbol; on a French layout
        // the first key gives "ampersand".
        if (xkb_keysym_get_name(syms[0], name, sizeof name) > 0)
            names[i] = name;
    }
    return names;
}

} // namespace wavlet
