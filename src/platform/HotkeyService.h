// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// System-wide hotkeys: a slot is bound to a key, a press of that key comes back as the slot
// pressed, and a key another application holds stays with it.

#include <functional>
#include <string>
#include <vector>

namespace wavlet
{

// The hotkeys are the keys 1 to 5 of the top row; hotkey N is Alt+N and plays slot N - 1.
inline constexpr int kHotkeyCount = 5;

// Modifier keys of a hotkey, as bits of HotkeyKey::modifiers.
enum HotkeyModifier : unsigned
{
    kAltModifier = 1u << 0,
    kShiftModifier = 1u << 1,
    kControlModifier = 1u << 2,
};

// A key combination. The key is named by its place on the top row, not by what it types: key 1
// is the key where a US keyboard has the digit 1, which types & on AZERTY.
struct HotkeyKey
{
    int topRowKey = 0; // 1 to 5
    unsigned modifiers = 0;
    bool operator==(const HotkeyKey&) const = default;
};

// What became of a binding.
enum class HotkeyBinding
{
    Bound,   // presses of the key reach the slot from now on
    Pending, // the desktop answers later (it may ask the user first); nothing is bound yet
    Taken,   // another application holds the key and keeps it; the slot stays silent
    Refused, // this service cannot bind that key: one it does not know, one it bound already, or
             // no way to global keys in this session
};

class HotkeyService
{
  public:
    virtual ~HotkeyService() = default;
    // Called with the slot on the main thread, once per press of a bound key however long it is
    // held. Set before the first bind; a later one replaces it.
    virtual void setSlotPressed(std::function<void(int slot)> slotPressed) = 0;
    // Binds the slot to the key for the rest of the run. An adapter answers Bound only once the
    // system has granted the key.
    virtual HotkeyBinding bind(int slot, HotkeyKey key) = 0;
    // The Alt modifier as the menu writes it before a key's number, the way the platform's own
    // keyboards and menus name it.
    virtual std::string altKeyName() const { return "\u2325"; }

    // The channel each slot plays, by name, slot by slot; empty where a slot plays nothing.
    // Called once the slots are bound and after every change. A service that keeps the keys in
    // the desktop's own shortcut list, where the listener sees them, names them after these.
    virtual void setSlotChannels(const std::vector<std::string>& /*names*/) {}
    // Whether the keys are kept in the desktop's own shortcut list (GNOME's custom shortcuts), a
    // route the listener may switch off.
    virtual bool keepsDesktopShortcuts() const { return false; }
    // On, as it starts, such a service writes its entries there; off, it removes them and leaves
    // the keys to whatever other route it has. Called before the first bind and on every change.
    virtual void setDesktopShortcutsEnabled(bool /*enabled*/) {}
};

} // namespace wavlet
