// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/XcbHotkeyService.h"

#include "platform/linux/Diagnostics.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace wavlet
{

namespace
{

// X key codes of the evdev and xfree86 keymaps are the Linux key numbers + 8, so 10 to 14 are
// the top-row keys in the positions of 1 to 5 on any layout.
constexpr xcb_keycode_t kTopRowKeycodeBase = 9;
constexpr int kTopRowKeys = 5;
constexpr unsigned kKnownModifiers = kAltModifier | kShiftModifier | kControlModifier;

constexpr xcb_keysym_t kXkAltL = 0xffe9;
constexpr xcb_keysym_t kXkAltR = 0xffea;
constexpr xcb_keysym_t kXkNumLock = 0xff7f;

// A repeated press comes right after a release of the same key, stamped within the same
// millisecond or the next one; no hand releases and presses a key that fast.
constexpr xcb_timestamp_t kRepeatPairWindowMs = 2;

struct ConnectionDeleter
{
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

std::string describeCombination(unsigned modifiers, xcb_keycode_t keycode)
{
    std::string text;
    if (modifiers & kControlModifier)
        text += "Ctrl+";
    if (modifiers & kShiftModifier)
        text += "Shift+";
    if (modifiers & kAltModifier)
        text += "Alt+";
    return text + std::to_string(keycode - kTopRowKeycodeBase);
}

} // namespace

struct XcbHotkeyService::Impl
{
    struct Registration
    {
        xcb_keycode_t keycode = 0;
        unsigned modifiers = 0; // HotkeyModifier bits
        int slot = 0;
        bool grabbed = false;
    };
    struct KeyState
    {
        bool released = false;
        xcb_timestamp_t releaseTime = 0;
    };

    Connection connection;
    std::unique_ptr<QSocketNotifier> notifier;
    std::vector<xcb_window_t> roots;
    std::uint16_t altMask = XCB_MOD_MASK_1;
    std::uint16_t numLockMask = 0;
    std::vector<Registration> registrations;
    std::array<KeyState, 256> keys{};
    std::function<void(int slot)> slotPressed;
    bool dispatching = false;

    std::uint16_t xModifiers(unsigned modifiers) const
    {
        std::uint16_t mods = 0;
        if (modifiers & kAltModifier)
            mods |= altMask;
        if (modifiers & kShiftModifier)
            mods |= XCB_MOD_MASK_SHIFT;
        if (modifiers & kControlModifier)
            mods |= XCB_MOD_MASK_CONTROL;
        return mods;
    }

    // The lock states a grab must also cover, without duplicates when NumLock is unmapped.
    std::vector<std::uint16_t> lockVariants() const
    {
        std::vector<std::uint16_t> variants{0, XCB_MOD_MASK_LOCK};
        if (numLockMask != 0) {
            variants.push_back(numLockMask);
            variants.push_back(numLockMask | XCB_MOD_MASK_LOCK);
        }
        return variants;
    }

    struct ModifierBits
    {
        std::uint16_t alt = XCB_MOD_MASK_1;
        std::uint16_t numLock = 0;
        bool operator==(const ModifierBits&) const = default;
    };

    // Which modifier bits Alt and NumLock sit on, from the server's current mapping.
    ModifierBits readModifierMapping() const
    {
        xcb_connection_t* c = connection.get();
        const xcb_setup_t* setup = xcb_get_setup(c);
        const xcb_keycode_t minKeycode = setup->min_keycode;
        const xcb_keycode_t maxKeycode = setup->max_keycode;
        auto keyboardCookie = xcb_get_keyboard_mapping(c, minKeycode, maxKeycode - minKeycode + 1);
        auto modifierCookie = xcb_get_modifier_mapping(c);
        XcbReply<xcb_get_keyboard_mapping_reply_t> keyboard(xcb_get_keyboard_mapping_reply(c, keyboardCookie, nullptr));
        XcbReply<xcb_get_modifier_mapping_reply_t> modifier(xcb_get_modifier_mapping_reply(c, modifierCookie, nullptr));
        std::uint16_t alt = 0;
        std::uint16_t numLock = 0;
        if (keyboard && modifier) {
            const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(keyboard.get());
            const int keysymCount = xcb_get_keyboard_mapping_keysyms_length(keyboard.get());
            const int perKeycode = keyboard->keysyms_per_keycode;
            const xcb_keycode_t* modKeycodes = xcb_get_modifier_mapping_keycodes(modifier.get());
            const int perModifier = modifier->keycodes_per_modifier;
            auto carries = [&](xcb_keycode_t keycode, auto predicate) {
                if (keycode < minKeycode || keycode > maxKeycode)
                    return false;
                for (int i = 0; i < perKeycode; ++i) {
                    const int index = (keycode - minKeycode) * perKeycode + i;
                    if (index < keysymCount && predicate(keysyms[index]))
                        return true;
                }
                return false;
            };
            // Shift, Lock and Control (bits 0 to 2) are fixed; Alt and NumLock live on Mod1..Mod5.
            for (int mod = 3; mod < 8; ++mod) {
                for (int k = 0; k < perModifier; ++k) {
                    const xcb_keycode_t keycode = modKeycodes[mod * perModifier + k];
                    if (keycode == 0)
                        continue;
                    if (!alt && carries(keycode, [](xcb_keysym_t s) { return s == kXkAltL || s == kXkAltR; }))
                        alt = std::uint16_t(1u << mod);
                    if (!numLock && carries(keycode, [](xcb_keysym_t s) { return s == kXkNumLock; }))
                        numLock = std::uint16_t(1u << mod);
                }
            }
        }
        if (!alt)
            note("no modifier carries Alt; assuming Mod1");
        return ModifierBits{alt ? alt : std::uint16_t(XCB_MOD_MASK_1), numLock};
    }

    void useModifierBits(const ModifierBits& bits)
    {
        altMask = bits.alt;
        numLockMask = bits.numLock;
    }

    void ungrab(const Registration& r)
    {
        const std::uint16_t mods = xModifiers(r.modifiers);
        for (xcb_window_t root : roots)
            for (std::uint16_t lock : lockVariants())
                xcb_ungrab_key(connection.get(), r.keycode, root, mods | lock);
    }

    // Grabs every lock variant on every screen; all or nothing, so a combination held by another
    // client leaves this hotkey off rather than working only with some locks.
    HotkeyBinding grab(Registration& r)
    {
        xcb_connection_t* c = connection.get();
        const std::uint16_t mods = xModifiers(r.modifiers);
        std::vector<xcb_void_cookie_t> cookies;
        for (xcb_window_t root : roots)
            for (std::uint16_t lock : lockVariants())
                cookies.push_back(
                    xcb_grab_key_checked(c, 1, root, mods | lock, r.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        bool granted = true;
        int refusal = 0;
        for (xcb_void_cookie_t cookie : cookies) {
            if (XcbReply<xcb_generic_error_t> error{xcb_request_check(c, cookie)}) {
                granted = false;
                refusal = error->error_code;
            }
        }
        r.grabbed = granted;
        if (granted)
            return HotkeyBinding::Bound;
        // UngrabKey only drops this client's own grabs, so the other client keeps its one.
        ungrab(r);
        xcb_flush(c);
        if (refusal == XCB_ACCESS) {
            note("%s is taken by another application; that hotkey is off",
                 describeCombination(r.modifiers, r.keycode).c_str());
            return HotkeyBinding::Taken;
        }
        note("the X server refused %s (error %d); that hotkey is off",
             describeCombination(r.modifiers, r.keycode).c_str(), refusal);
        return HotkeyBinding::Refused;
    }

    void regrabAll()
    {
        for (Registration& r : registrations)
            if (r.grabbed)
                grab(r);
    }

    // The server also reports a mapping change whenever another keyboard starts typing, so the
    // grabs are only redone when Alt or NumLock really moved.
    void onMappingChanged()
    {
        const ModifierBits bits = readModifierMapping();
        if (bits == ModifierBits{altMask, numLockMask})
            return;
        for (const Registration& r : registrations)
            if (r.grabbed)
                ungrab(r);
        useModifierBits(bits);
        note("modifier mapping changed: Alt is 0x%x, NumLock 0x%x", altMask, numLockMask);
        regrabAll();
    }

    // Answers whether this press is the key's auto-repeat rather than a new press. X repeats a
    // held key as release + press pairs stamped with (nearly) the same time. Judging by the
    // pair alone, not by whether the key is down, means a release we never saw (another client
    // grabbed the keyboard meanwhile) cannot swallow the next real press.
    bool isRepeat(xcb_keycode_t keycode, xcb_timestamp_t time)
    {
        KeyState& key = keys[keycode];
        const bool repeat = key.released && xcb_timestamp_t(time - key.releaseTime) <= kRepeatPairWindowMs;
        key.released = false;
        return repeat;
    }

    void onPress(const xcb_key_press_event_t& event)
    {
        if (isRepeat(event.detail, event.time))
            return;
        const std::uint16_t state = event.state & 0xff & ~(numLockMask | XCB_MOD_MASK_LOCK);
        for (const Registration& r : registrations) {
            if (r.grabbed && r.keycode == event.detail && xModifiers(r.modifiers) == state) {
                if (slotPressed)
                    slotPressed(r.slot);
                return;
            }
        }
    }

    void onRelease(const xcb_key_release_event_t& event)
    {
        KeyState& key = keys[event.detail];
        key.released = true;
        key.releaseTime = event.time;
    }

    void handle(xcb_generic_event_t* event)
    {
        switch (event->response_type & 0x7f) {
        case 0: {
            const auto* error = reinterpret_cast<xcb_generic_error_t*>(event);
            note("X error %d for request %d", error->error_code, error->major_code);
            break;
        }
        case XCB_KEY_PRESS:
            onPress(*reinterpret_cast<xcb_key_press_event_t*>(event));
            break;
        case XCB_KEY_RELEASE:
            onRelease(*reinterpret_cast<xcb_key_release_event_t*>(event));
            break;
        case XCB_MAPPING_NOTIFY: {
            const auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
            if (mapping->request == XCB_MAPPING_MODIFIER || mapping->request == XCB_MAPPING_KEYBOARD)
                onMappingChanged();
            break;
        }
        default:
            break;
        }
    }

    // Reads and handles everything queued. Replies read while waiting on a request leave their
    // events in xcb's queue without waking the socket notifier, so this runs after every round trip.
    void drain()
    {
        // A handler that ends up back here (a nested event loop) leaves the rest to the outer call.
        if (dispatching)
            return;
        dispatching = true;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection.get())) {
            XcbReply<xcb_generic_event_t> owned(event);
            handle(event);
        }
        dispatching = false;
        if (xcb_connection_has_error(connection.get()) && notifier && notifier->isEnabled()) {
            notifier->setEnabled(false);
            note("lost the connection to the X server; hotkeys are off");
        }
    }
};

std::unique_ptr<XcbHotkeyService> XcbHotkeyService::open(const char* displayName)
{
    auto impl = std::make_unique<Impl>();
    impl->connection.reset(xcb_connect(displayName, nullptr));
    if (xcb_connection_has_error(impl->connection.get())) {
        note("no X display");
        return nullptr;
    }
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(impl->connection.get())); it.rem; xcb_screen_next(&it))
        impl->roots.push_back(it.data->root);
    impl->useModifierBits(impl->readModifierMapping());
    note("X display with %zu screen(s); Alt is 0x%x, NumLock 0x%x", impl->roots.size(), impl->altMask,
         impl->numLockMask);

    Impl* d = impl.get();
    impl->notifier =
        std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(impl->connection.get()), QSocketNotifier::Read);
    QObject::connect(impl->notifier.get(), &QSocketNotifier::activated, impl->notifier.get(), [d] { d->drain(); });
    impl->drain();
    return std::unique_ptr<XcbHotkeyService>(new XcbHotkeyService(std::move(impl)));
}

XcbHotkeyService::XcbHotkeyService(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

XcbHotkeyService::~XcbHotkeyService()
{
    // The notifier must stop watching before the connection's socket closes.
    d->notifier.reset();
}

void XcbHotkeyService::setSlotPressed(std::function<void(int slot)> slotPressed)
{
    d->slotPressed = std::move(slotPressed);
}

HotkeyBinding XcbHotkeyService::bind(int slot, HotkeyKey key)
{
    if (key.topRowKey < 1 || key.topRowKey > kTopRowKeys || (key.modifiers & ~kKnownModifiers) != 0)
        return HotkeyBinding::Refused;
    if (xcb_connection_has_error(d->connection.get()))
        return HotkeyBinding::Refused;
    const auto keycode = xcb_keycode_t(kTopRowKeycodeBase + key.topRowKey);
    for (const Impl::Registration& r : d->registrations)
        if (r.grabbed && (r.slot == slot || (r.keycode == keycode && r.modifiers == key.modifiers)))
            return HotkeyBinding::Refused;

    Impl::Registration registration{keycode, key.modifiers, slot, false};
    const HotkeyBinding binding = d->grab(registration);
    d->registrations.push_back(registration);
    d->drain();
    return binding;
}

} // namespace wavlet
