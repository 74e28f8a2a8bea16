// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// System-wide hotkeys. A registered combination produces a hotkey-pressed event for the
// installed handler, on the main thread.

#include <cstdint>
#include <optional>
#include <string>

namespace wavlet
{

using OSStatus = std::int32_t;
inline constexpr OSStatus kNoErr = 0;
inline constexpr OSStatus kEventNotHandledErr = -9874;
inline constexpr OSStatus kEventParameterNotFoundErr = -9870;
inline constexpr OSStatus kParamErr = -50;
inline constexpr OSStatus kEventInternalErr = -9868;
inline constexpr OSStatus kEventHotKeyExistsErr = -9878;
inline constexpr OSStatus kEventHotKeyInvalidErr = -9879;

// Modifier bits of a hotkey registration.
inline constexpr std::uint32_t kShiftKey = 512;
inline constexpr std::uint32_t kOptionKey = 2048;
inline constexpr std::uint32_t kControlKey = 4096;

constexpr std::uint32_t fourCharCode(const char (&code)[5])
{
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

struct HotkeyId
{
    std::uint32_t signature = 0;
    std::uint32_t id = 0;
    bool operator==(const HotkeyId&) const = default;
};

// A hotkey-pressed event as the platform delivers it.
class HotkeyEvent
{
  public:
    virtual ~HotkeyEvent() = default;
    // Reads the identity of the pressed hotkey into out; kNoErr or an error status.
    virtual OSStatus hotkeyId(HotkeyId& out) const = 0;
};

// A press whose identity the adapter knows when it delivers it.
class IdentifiedHotkeyEvent final : public HotkeyEvent
{
  public:
    explicit IdentifiedHotkeyEvent(HotkeyId id) : id_(id) {}
    OSStatus hotkeyId(HotkeyId& out) const override
    {
        out = id_;
        return kNoErr;
    }

  private:
    HotkeyId id_;
};

// Same shape as a platform event handler: next handler, event (either may be null), user data.
using HotkeyEventHandler = OSStatus (*)(const void* nextHandler, const HotkeyEvent* event, void* userData);

// What a registration gave back; kept, read by nothing.
using HotkeyRef = std::uint64_t;

class HotkeyService
{
  public:
    virtual ~HotkeyService() = default;
    // The handler gets every press of a hotkey registered here, with the user data given.
    virtual OSStatus installHandler(HotkeyEventHandler handler, void* userData) = 0;
    // keyCode is a physical key position in the platform's virtual key codes (18 is the key 1).
    // Writes a reference to ref on success; a failed registration leaves it absent.
    virtual OSStatus registerHotkey(std::uint32_t keyCode, std::uint32_t modifiers, HotkeyId id,
                                    std::optional<HotkeyRef>& ref) = 0;
    // The Option modifier (kOptionKey) as the menu writes it before a key, the way the platform's
    // own keyboards and menus name it.
    virtual std::string optionKeyName() const { return "\u2325"; }
};

// The installed handler and its user data, kept by each hotkey service and handed on to the one
// it falls back to.
class HotkeyHandlerSlot
{
  public:
    void install(HotkeyEventHandler handler, void* userData)
    {
        handler_ = handler;
        userData_ = userData;
    }
    // Passes a press of the hotkey to the handler; kEventNotHandledErr while none is installed.
    OSStatus deliver(HotkeyId id) const
    {
        if (!handler_)
            return kEventNotHandledErr;
        const IdentifiedHotkeyEvent event(id);
        return handler_(nullptr, &event, userData_);
    }
    OSStatus installInto(HotkeyService& service) const { return service.installHandler(handler_, userData_); }

  private:
    HotkeyEventHandler handler_ = nullptr;
    void* userData_ = nullptr;
};

} // namespace wavlet
