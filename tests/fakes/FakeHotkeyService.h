// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Records the handler installation and each registration, can refuse chosen registrations, and
// delivers hotkey-pressed events to the installed handler as the platform would.

#include "platform/HotkeyService.h"

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace wavlet::fakes
{

// A pressed-hotkey event whose identity read answers the scripted status.
class FakeHotkeyEvent : public HotkeyEvent
{
  public:
    explicit FakeHotkeyEvent(HotkeyId id, OSStatus status = kNoErr) : id_(id), status_(status) {}
    OSStatus hotkeyId(HotkeyId& out) const override
    {
        ++reads;
        if (status_ != kNoErr)
            return status_;
        out = id_;
        return kNoErr;
    }
    mutable int reads = 0;

  private:
    HotkeyId id_;
    OSStatus status_;
};

class FakeHotkeyService : public HotkeyService
{
  public:
    struct Installation
    {
        HotkeyEventHandler handler;
        void* userData;
    };
    struct Registration
    {
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        HotkeyId id;
        bool refused;
        std::optional<HotkeyRef> refBefore; // what the place held when it was handed in
    };

    OSStatus installHandler(HotkeyEventHandler handler, void* userData) override
    {
        log.push_back("install");
        installations.push_back(Installation{handler, userData});
        return installStatus;
    }

    OSStatus registerHotkey(std::uint32_t keyCode, std::uint32_t modifiers, HotkeyId id,
                            std::optional<HotkeyRef>& ref) override
    {
        log.push_back("register");
        const bool refused = refusedKeyCodes.count(keyCode) != 0;
        registrations.push_back(Registration{keyCode, modifiers, id, refused, ref});
        if (refused)
            return kRefusedStatus;
        ref = nextRef++;
        return kNoErr;
    }

    // Delivers the event to the handler installed last, as a press would; answers its status.
    OSStatus deliver(const HotkeyEvent* event)
    {
        if (installations.empty())
            throw std::logic_error("no handler installed");
        const Installation& installed = installations.back();
        return installed.handler(nullptr, event, installed.userData);
    }
    // A press of the hotkey registered with the identity.
    OSStatus press(HotkeyId id)
    {
        FakeHotkeyEvent event(id);
        return deliver(&event);
    }

    static constexpr OSStatus kRefusedStatus = -9878; // eventHotKeyExistsErr
    OSStatus installStatus = kNoErr;
    std::set<std::uint32_t> refusedKeyCodes;
    HotkeyRef nextRef = 1000;

    std::vector<Installation> installations;
    std::vector<Registration> registrations;
    std::vector<std::string> log; // "install", "register" in order
};

} // namespace wavlet::fakes
