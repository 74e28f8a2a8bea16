// SPDX-License-Identifier: GPL-3.0-or-later
#define G_SETTINGS_ENABLE_BACKEND
#include "gio/GnomeCustomShortcuts.h"

#include "Diagnostics.h"

#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <algorithm>
#include <cstring>

namespace wavlet
{
namespace
{

constexpr char kMediaKeysSchema[] = "org.gnome.settings-daemon.plugins.media-keys";
constexpr char kEntrySchema[] = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr char kListKey[] = "custom-keybindings";

struct ObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct SchemaUnref
{
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using Settings = std::unique_ptr<GSettings, ObjectUnref>;
using Schema = std::unique_ptr<GSettingsSchema, SchemaUnref>;

Schema lookup(const char* id)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return Schema(source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr);
}

std::string entryPath(int slot)
{
    return std::string(kGnomeShortcutsFolder) + kGnomeShortcutPrefix + std::to_string(slot + 1) + "/";
}

bool ours(const std::string& path)
{
    const std::string prefix = std::string(kGnomeShortcutsFolder) + kGnomeShortcutPrefix;
    return path.compare(0, prefix.size(), prefix) == 0;
}

// GNOME's accelerator notation, e.g. "<Alt>1" or "<Alt>ampersand".
std::string accelerator(HotkeyKey key, const std::array<std::string, 5>& keyNames)
{
    std::string text;
    if (key.modifiers & kControlModifier)
        text += "<Control>";
    if (key.modifiers & kShiftModifier)
        text += "<Shift>";
    if (key.modifiers & kAltModifier)
        text += "<Alt>";
    return text + keyNames[std::size_t(key.topRowKey - 1)];
}

} // namespace

std::string gnomeShortcutCommand(const std::string& program, int hotkey)
{
    // gsd-media-keys splits the command as a shell would; a plain path is left as it is, so the
    // listener reads it as written in GNOME Settings.
    const bool plain = !program.empty() && std::all_of(program.begin(), program.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("/._+-", c);
    });
    std::string quoted = program;
    if (!plain) {
        gchar* q = g_shell_quote(program.c_str());
        quoted = q;
        g_free(q);
    }
    return quoted + " --hotkey " + std::to_string(hotkey);
}

// GNOME's list of custom shortcuts and the entries in it, in GSettings.
class GnomeCustomShortcuts::Store
{
  public:
    Store(Settings list, Schema entrySchema) : list_(std::move(list)), entrySchema_(std::move(entrySchema)) {}

    std::vector<std::string> paths()
    {
        std::vector<std::string> result;
        gchar** strv = g_settings_get_strv(list_.get(), kListKey);
        for (gchar** p = strv; p && *p; ++p)
            result.emplace_back(*p);
        g_strfreev(strv);
        return result;
    }

    bool setPaths(const std::vector<std::string>& paths)
    {
        std::vector<const gchar*> strv;
        for (const std::string& p : paths)
            strv.push_back(p.c_str());
        strv.push_back(nullptr);
        return g_settings_set_strv(list_.get(), kListKey, strv.data());
    }

    Settings entry(const std::string& path)
    {
        return Settings(g_settings_new_full(entrySchema_.get(), nullptr, path.c_str()));
    }

    static std::string text(GSettings* entry, const char* key)
    {
        gchar* value = g_settings_get_string(entry, key);
        std::string result = value ? value : "";
        g_free(value);
        return result;
    }

    // Writes the key when it differs; false when GSettings refused it (a locked key).
    static bool write(GSettings* entry, const char* key, const std::string& value)
    {
        if (text(entry, key) == value)
            return true;
        return g_settings_set_string(entry, key, value.c_str());
    }

  private:
    Settings list_;
    Schema entrySchema_;
};

bool GnomeCustomShortcuts::available()
{
    Schema listSchema = lookup(kMediaKeysSchema);
    Schema entrySchema = lookup(kEntrySchema);
    if (!listSchema || !g_settings_schema_has_key(listSchema.get(), kListKey) || !entrySchema ||
        !g_settings_schema_has_key(entrySchema.get(), "binding")) {
        note("GNOME's custom shortcuts cannot be written: no %s schema", kMediaKeysSchema);
        return false;
    }
    // With no dconf, GSettings keeps what is written in memory, where gsd-media-keys never sees it.
    std::unique_ptr<GSettingsBackend, ObjectUnref> backend(g_settings_backend_get_default());
    const char* kind = backend ? G_OBJECT_TYPE_NAME(backend.get()) : "none";
    if (!backend || std::strcmp(kind, "GMemorySettingsBackend") == 0 ||
        std::strcmp(kind, "GNullSettingsBackend") == 0) {
        note("GNOME's custom shortcuts cannot be written: GSettings keeps nothing here (%s)", kind);
        return false;
    }
    note("GNOME's custom shortcuts through GSettings (%s)", kind);
    return true;
}

std::unique_ptr<GnomeCustomShortcuts> GnomeCustomShortcuts::open(Options options)
{
    if (!available())
        return nullptr;
    Schema listSchema = lookup(kMediaKeysSchema);
    Settings list(g_settings_new_full(listSchema.get(), nullptr, nullptr));
    auto store = std::make_unique<Store>(std::move(list), lookup(kEntrySchema));
    return std::unique_ptr<GnomeCustomShortcuts>(new GnomeCustomShortcuts(std::move(store), std::move(options)));
}

GnomeCustomShortcuts::GnomeCustomShortcuts(std::unique_ptr<Store> store, Options options)
    : store_(std::move(store)), options_(std::move(options))
{
}

GnomeCustomShortcuts::~GnomeCustomShortcuts()
{
    // The entries stay when Wavlet ends: their command starts it again.
    g_settings_sync();
}

void GnomeCustomShortcuts::setSlotPressed(std::function<void(int slot)> slotPressed)
{
    // Presses through GNOME come back as `wavlet --hotkey N`, over the bus, not through here.
    if (options_.fallback)
        options_.fallback->setSlotPressed(std::move(slotPressed));
}

HotkeyBinding GnomeCustomShortcuts::bind(int slot, HotkeyKey key)
{
    if (slot < 0 || slot >= kHotkeyCount || key.topRowKey < 1 || key.topRowKey > kHotkeyCount || keys_[slot])
        return HotkeyBinding::Refused;
    // Under Xwayland the X grab sees only what mutter has not taken for its own shortcuts, so it
    // never takes a key from GNOME's entry; it keeps the key in X11 windows when the listener
    // has removed or changed the entry, and while the entries are switched off.
    const HotkeyBinding grabbed = options_.fallback ? options_.fallback->bind(slot, key) : HotkeyBinding::Refused;
    keys_[slot] = key;
    const std::vector<int> written = apply();
    return std::find(written.begin(), written.end(), slot) != written.end() ? HotkeyBinding::Bound : grabbed;
}

void GnomeCustomShortcuts::setSlotChannels(const std::vector<std::string>& names)
{
    names_ = names;
    named_ = true;
    apply();
}

void GnomeCustomShortcuts::setDesktopShortcutsEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    note(enabled ? "GNOME's custom shortcuts switched on" : "GNOME's custom shortcuts switched off: removing ours");
    apply();
}

std::vector<int> GnomeCustomShortcuts::apply()
{
    // Until the slots' channels are known, entries from an earlier run stay as they are.
    if (enabled_ && !named_)
        return {};
    // The slots that want an entry: bound, playing a channel, and the listener has not said no.
    std::vector<int> wanted;
    for (int slot = 0; slot < kHotkeyCount; ++slot)
        if (enabled_ && keys_[slot] && std::size_t(slot) < names_.size() && !names_[slot].empty())
            wanted.push_back(slot);
    const auto wants = [&wanted](const std::string& path) {
        return std::any_of(wanted.begin(), wanted.end(), [&path](int slot) { return entryPath(slot) == path; });
    };

    // Other programs' entries keep their places; ours that are no longer wanted (or listed twice)
    // leave, new ones go to the end.
    const std::vector<std::string> before = store_->paths();
    std::vector<std::string> after;
    std::vector<std::string> dropped;
    for (const std::string& path : before) {
        if (!ours(path))
            after.push_back(path);
        else if (wants(path) && std::find(after.begin(), after.end(), path) == after.end())
            after.push_back(path);
        else
            dropped.push_back(path);
    }
    const bool hadOurs = std::any_of(before.begin(), before.end(), ours);
    bool createdAny = false;
    for (int slot : wanted) {
        const std::string path = entryPath(slot);
        const bool listed = std::find(before.begin(), before.end(), path) != before.end();
        Settings entry = store_->entry(path);
        const std::string name = options_.entryName ? options_.entryName(names_[slot]) : names_[slot];
        bool ok = Store::write(entry.get(), "name", name) &&
                  Store::write(entry.get(), "command", gnomeShortcutCommand(options_.program, slot + 1));
        // The key is set when the entry is made; after that it is the listener's, changed in
        // GNOME Settings perhaps, and left alone.
        if (!listed) {
            ok = ok && Store::write(entry.get(), "binding", accelerator(*keys_[slot], options_.keyNames));
            after.push_back(path);
            createdAny = true;
        }
        if (!ok)
            note("GSettings refused the entry %s", path.c_str());
    }
    // The list after the entries' keys, so that gsd-media-keys finds each entry whole.
    if (after != before && !store_->setPaths(after))
        note("GSettings refused GNOME's list of custom shortcuts");
    for (const std::string& path : dropped) {
        if (std::find(after.begin(), after.end(), path) != after.end())
            continue; // listed twice: the first stays
        Settings entry = store_->entry(path);
        for (const char* key : {"name", "binding", "command"})
            g_settings_reset(entry.get(), key);
        note("removed GNOME custom shortcut %s", path.c_str());
    }
    // dconf writes from its own thread; wait for them, so nothing is lost to an exit right after
    // and the log below tells what the desktop has.
    g_settings_sync();
    for (int slot : wanted)
        note("GNOME custom shortcut %s: %s", entryPath(slot).c_str(), names_[slot].c_str());
    if (createdAny && !hadOurs && options_.created)
        options_.created();
    return wanted;
}

} // namespace wavlet
