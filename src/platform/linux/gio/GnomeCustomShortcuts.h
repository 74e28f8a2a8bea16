// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Hotkeys as GNOME's own custom shortcuts (Settings → Keyboard → Custom Shortcuts), for GNOME on
// Wayland without a GlobalShortcuts portal (GNOME 43 to 47). gsd-media-keys asks the compositor
// for each one and runs its command, `wavlet --hotkey N`, whatever window has the focus; the
// command hands the press to the running Wavlet over the session bus.

#include "platform/HotkeyService.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wavlet
{

// The folder under GNOME's custom keybindings that holds Wavlet's entries, one per hotkey
// ("wavlet-slot1/" is Alt+1). Entries are found by it, never by their place in the list.
inline constexpr char kGnomeShortcutsFolder[] = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
inline constexpr char kGnomeShortcutPrefix[] = "wavlet-slot";

// The command line of an entry: the program, quoted for the shell where it needs it, and
// "--hotkey N".
std::string gnomeShortcutCommand(const std::string& program, int hotkey);

class GnomeCustomShortcuts final : public HotkeyService
{
  public:
    struct Options
    {
        // The program the entries run, an absolute path.
        std::string program;
        // An entry's name from the channel's, e.g. "Wavlet: DR P1", in the listener's language.
        std::function<std::string(const std::string& channelName)> entryName;
        // What the keys 1 to 5 type on the listener's layout ("1", or "ampersand" on AZERTY).
        std::array<std::string, 5> keyNames{"1", "2", "3", "4", "5"};
        // Called each time entries are written where none of Wavlet's were.
        std::function<void()> created;
        // Keeps the keys for X11 windows on Xwayland and serves alone while the entries are
        // switched off; may be null.
        std::unique_ptr<HotkeyService> fallback;
    };

    // Null, with the reason in the log, when GSettings has no GNOME media-keys schemas or keeps
    // its settings only in memory. Runs on the thread that makes it (the main loop's).
    static std::unique_ptr<GnomeCustomShortcuts> open(Options options);
    // Whether open() would succeed here.
    static bool available();
    ~GnomeCustomShortcuts() override;

    std::string altKeyName() const override { return "Alt+"; }
    void setSlotPressed(std::function<void(int slot)> slotPressed) override;
    // Holds the key for X11 windows through the fallback; the GNOME entry follows once the slot
    // plays a channel. Answers Bound when the entry is written, else the fallback's answer.
    HotkeyBinding bind(int slot, HotkeyKey key) override;
    void setSlotChannels(const std::vector<std::string>& names) override;
    bool keepsDesktopShortcuts() const override { return true; }
    void setDesktopShortcutsEnabled(bool enabled) override;

    class Store;

  private:
    GnomeCustomShortcuts(std::unique_ptr<Store> store, Options options);
    // Makes GNOME's list match what the slots want; answers the slots that have an entry.
    std::vector<int> apply();

    std::unique_ptr<Store> store_;
    Options options_;
    bool enabled_ = true;
    std::array<std::optional<HotkeyKey>, kHotkeyCount> keys_;
    std::vector<std::string> names_;
    bool named_ = false;
};

} // namespace wavlet
