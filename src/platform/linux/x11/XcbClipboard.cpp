// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/XcbClipboard.h"

#include "platform/linux/Diagnostics.h"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <poll.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace wavlet
{

namespace
{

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

// Indexes into the interned atoms.
namespace atom
{
enum : std::size_t
{
    Clipboard,
    Targets,
    Multiple,
    Timestamp,
    AtomPair,
    Utf8String,
    Text,
    TextPlainUtf8,
    TextPlain,
    ClipboardManager,
    SaveTargets,
    // Our own window's property whose changes tell the server's time.
    Stamp,
    // Our own window's property that tells the clipboard manager which targets to keep.
    Keep,
    Count
};
} // namespace atom

constexpr std::array<const char*, atom::Count> kAtomNames{"CLIPBOARD",
                                                          "TARGETS",
                                                          "MULTIPLE",
                                                          "TIMESTAMP",
                                                          "ATOM_PAIR",
                                                          "UTF8_STRING",
                                                          "TEXT",
                                                          "text/plain;charset=utf-8",
                                                          "text/plain",
                                                          "CLIPBOARD_MANAGER",
                                                          "SAVE_TARGETS",
                                                          "_WAVLET_CLIPBOARD_STAMP",
                                                          "_WAVLET_CLIPBOARD_KEEP"};

// A MULTIPLE of more (target, property) pairs than this is refused: we offer 8 targets, and each
// pair answered is a property of up to kMaxServedBytes written to the server.
constexpr std::uint32_t kMaxMultiplePairs = 16;
// Events handled in one go before the event loop gets its turn: a client that floods us with
// requests must not hold up the rest of the program.
constexpr int kEventsPerTurn = 64;
constexpr std::chrono::milliseconds kLongestTurn{20};

// Server times are milliseconds that wrap after 49 days.
bool before(xcb_timestamp_t a, xcb_timestamp_t b)
{
    return std::int32_t(a - b) < 0;
}

std::string cutToServedLength(const std::string& text)
{
    if (text.size() <= XcbClipboard::kMaxServedBytes)
        return text;
    std::size_t n = XcbClipboard::kMaxServedBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80)
        --n;
    return text.substr(0, n);
}

// STRING is Latin-1 by definition; characters beyond it become '?'.
std::string latin1(const std::string& utf8)
{
    auto continuation = [&](std::size_t i) {
        return i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xc0) == 0x80;
    };
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += char(lead);
            ++i;
        } else if ((lead == 0xc2 || lead == 0xc3) && continuation(i + 1)) {
            // U+0080 to U+00FF: the same numbers in Latin-1.
            out += char(((lead & 0x1f) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3f));
            i += 2;
        } else {
            out += '?';
            ++i;
            while (continuation(i))
                ++i;
        }
    }
    return out;
}

} // namespace

struct XcbClipboard::Impl
{
    struct Selection
    {
        xcb_atom_t atom = XCB_NONE;
        const char* name = "";
        bool owned = false;
        // The server time of our claim; requests from before it are not ours to answer.
        xcb_timestamp_t since = 0;
    };

    std::string displayName;
    Connection connection;
    std::unique_ptr<QSocketNotifier> notifier;
    xcb_window_t window = XCB_NONE;
    std::array<xcb_atom_t, atom::Count> atoms{};
    // Middle-click pasting reads PRIMARY, the paste command CLIPBOARD.
    std::array<Selection, 2> selections{};
    std::string text;
    bool dispatching = false;
    bool continuing = false; // a drain is queued for the event loop's next turn

    bool connected() const { return connection && !xcb_connection_has_error(connection.get()); }

    void disconnect()
    {
        // The notifier must stop watching before the connection's socket closes (a queued drain
        // goes with it).
        notifier.reset();
        continuing = false;
        connection.reset();
        window = XCB_NONE;
        for (Selection& s : selections)
            s.owned = false;
    }

    bool connect()
    {
        disconnect();
        int screenNumber = 0;
        connection.reset(xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber));
        xcb_connection_t* c = connection.get();
        if (xcb_connection_has_error(c)) {
            note("no X display; nothing is copied");
            connection.reset();
            return false;
        }
        auto fail = [this](const char* why) {
            note("%s; nothing is copied", why);
            disconnect();
            return false;
        };
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (!screens.rem)
            return fail("the X display has no such screen");

        std::array<xcb_intern_atom_cookie_t, atom::Count> cookies{};
        for (std::size_t i = 0; i < atom::Count; ++i)
            cookies[i] = xcb_intern_atom(c, 0, std::uint16_t(std::strlen(kAtomNames[i])), kAtomNames[i]);
        for (std::size_t i = 0; i < atom::Count; ++i) {
            XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
            if (!reply || reply->atom == XCB_NONE)
                return fail("the X server named no atom for the clipboard");
            atoms[i] = reply->atom;
        }
        window = xcb_generate_id(c);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        const xcb_void_cookie_t created =
            xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        if (XcbReply<xcb_generic_error_t> error{xcb_request_check(c, created)})
            return fail("the X server refused the clipboard's window");
        selections = {Selection{XCB_ATOM_PRIMARY, "PRIMARY"}, Selection{atoms[atom::Clipboard], "CLIPBOARD"}};

        notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] { drain(); });
        note("clipboard window 0x%x on the X display", window);
        return true;
    }

    // ICCCM wants a claim stamped with a real server time, not CurrentTime: a zero-length append
    // to our own property answers with one in its PropertyNotify. Waits for it like a reply; what
    // came in before it is kept in `meanwhile` for the caller to handle after the claim.
    std::optional<xcb_timestamp_t> serverTime(std::vector<XcbReply<xcb_generic_event_t>>& meanwhile)
    {
        xcb_connection_t* c = connection.get();
        xcb_change_property(c, XCB_PROP_MODE_APPEND, window, atoms[atom::Stamp], XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(c);
        while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
            XcbReply<xcb_generic_event_t> owned(event);
            const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && change->window == window &&
                change->atom == atoms[atom::Stamp])
                return change->time;
            meanwhile.push_back(std::move(owned));
        }
        return std::nullopt;
    }

    void claim(xcb_timestamp_t time)
    {
        xcb_connection_t* c = connection.get();
        for (const Selection& s : selections)
            xcb_set_selection_owner(c, window, s.atom, time);
        std::array<xcb_get_selection_owner_cookie_t, 2> cookies{};
        for (std::size_t i = 0; i < selections.size(); ++i)
            cookies[i] = xcb_get_selection_owner(c, selections[i].atom);
        // The server ignores a claim older than the current owner's; only its answer tells.
        for (std::size_t i = 0; i < selections.size(); ++i) {
            XcbReply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(c, cookies[i], nullptr));
            Selection& s = selections[i];
            s.owned = reply && reply->owner == window;
            s.since = time;
            if (!s.owned)
                note("another client kept %s", s.name);
        }
        dropTextWhenUnowned();
    }

    void dropTextWhenUnowned()
    {
        for (const Selection& s : selections)
            if (s.owned)
                return;
        text.clear();
        text.shrink_to_fit();
    }

    Selection* selection(xcb_atom_t atom)
    {
        for (Selection& s : selections)
            if (s.atom == atom)
                return &s;
        return nullptr;
    }

    void onSelectionClear(const xcb_selection_clear_event_t& event)
    {
        Selection* s = selection(event.selection);
        // A clear from before our latest claim belongs to an earlier one that is over already.
        if (!s || !s->owned || before(event.time, s->since))
            return;
        s->owned = false;
        note("another client took %s", s->name);
        dropTextWhenUnowned();
    }

    // Puts the text as target into the requestor's property; false for a target we do not offer.
    bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property, xcb_timestamp_t since)
    {
        xcb_connection_t* c = connection.get();
        auto put = [&](xcb_atom_t type, std::uint8_t format, std::size_t count, const void* data) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, format, std::uint32_t(count),
                                data);
        };
        if (target == atoms[atom::Targets]) {
            const std::array<xcb_atom_t, 8> offered{
                atoms[atom::Targets],       atoms[atom::Multiple], atoms[atom::Timestamp], atoms[atom::Utf8String],
                atoms[atom::TextPlainUtf8], XCB_ATOM_STRING,       atoms[atom::Text],      atoms[atom::TextPlain]};
            put(XCB_ATOM_ATOM, 32, offered.size(), offered.data());
        } else if (target == atoms[atom::Timestamp]) {
            put(XCB_ATOM_INTEGER, 32, 1, &since);
        } else if (target == atoms[atom::Utf8String] || target == atoms[atom::Text]) {
            put(atoms[atom::Utf8String], 8, text.size(), text.data());
        } else if (target == atoms[atom::TextPlainUtf8] || target == atoms[atom::TextPlain]) {
            // Every desktop reads a charset-less text/plain as UTF-8 these days.
            put(target, 8, text.size(), text.data());
        } else if (target == XCB_ATOM_STRING) {
            const std::string bytes = latin1(text);
            put(XCB_ATOM_STRING, 8, bytes.size(), bytes.data());
        } else {
            return false;
        }
        return true;
    }

    // MULTIPLE: the requestor's property lists (target, property) pairs; each is converted on its
    // own and a pair that cannot be gets None for its property.
    bool convertMultiple(xcb_window_t requestor, xcb_atom_t property, xcb_timestamp_t since)
    {
        xcb_connection_t* c = connection.get();
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 2 * kMaxMultiplePairs),
            nullptr));
        if (!reply || reply->format != 32)
            return false;
        if (reply->bytes_after > 0) {
            note("refused a MULTIPLE of more than %u pairs", kMaxMultiplePairs);
            return false;
        }
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        std::vector<xcb_atom_t> pairs(values, values + xcb_get_property_value_length(reply.get()) / 4);
        pairs.resize(pairs.size() & ~std::size_t(1));
        for (std::size_t i = 0; i < pairs.size(); i += 2)
            if (pairs[i] == atoms[atom::Multiple] || pairs[i + 1] == XCB_NONE ||
                !convert(requestor, pairs[i], pairs[i + 1], since))
                pairs[i + 1] = XCB_NONE;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, atoms[atom::AtomPair], 32,
                            std::uint32_t(pairs.size()), pairs.data());
        return true;
    }

    void onSelectionRequest(const xcb_selection_request_event_t& request)
    {
        // Clients from before ICCCM name no property: the target's name is used.
        const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
        bool served = false;
        const Selection* s = selection(request.selection);
        if (request.owner == window && s && s->owned &&
            (request.time == XCB_CURRENT_TIME || !before(request.time, s->since))) {
            if (request.target == atoms[atom::Multiple])
                served = request.property != XCB_NONE && convertMultiple(request.requestor, property, s->since);
            else
                served = convert(request.requestor, request.target, property, s->since);
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = served ? property : XCB_NONE;
        // SendEvent takes the 32 bytes of a wire event.
        std::array<char, 32> wire{};
        static_assert(sizeof notify <= sizeof wire);
        std::memcpy(wire.data(), &notify, sizeof notify);
        xcb_send_event(connection.get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, wire.data());
        xcb_flush(connection.get());
    }

    void handle(xcb_generic_event_t* event)
    {
        switch (event->response_type & 0x7f) {
        case 0: {
            // Mostly a requestor whose window is gone before its answer was written.
            const auto* error = reinterpret_cast<xcb_generic_error_t*>(event);
            note("X error %d for request %d", error->error_code, error->major_code);
            break;
        }
        case XCB_SELECTION_REQUEST:
            onSelectionRequest(*reinterpret_cast<xcb_selection_request_event_t*>(event));
            break;
        case XCB_SELECTION_CLEAR:
            onSelectionClear(*reinterpret_cast<xcb_selection_clear_event_t*>(event));
            break;
        default:
            break;
        }
    }

    bool handOver(std::chrono::milliseconds atMost)
    {
        // A clear or a lost server that is not read yet.
        drain();
        const Selection& clipboard = selections[1];
        if (!connected() || !clipboard.owned || text.empty())
            return false;
        xcb_connection_t* c = connection.get();
        XcbReply<xcb_get_selection_owner_reply_t> manager(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms[atom::ClipboardManager]), nullptr));
        if (!manager || manager->owner == XCB_NONE) {
            note("no clipboard manager; the copied text ends with us");
            return false;
        }
        const std::array<xcb_atom_t, 5> keep{atoms[atom::Utf8String], atoms[atom::TextPlainUtf8],
                                             atoms[atom::TextPlain], XCB_ATOM_STRING, atoms[atom::Text]};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atoms[atom::Keep], XCB_ATOM_ATOM, 32,
                            std::uint32_t(keep.size()), keep.data());
        // Stamped with our claim: the manager asks us and then claims CLIPBOARD with this time.
        xcb_convert_selection(c, window, atoms[atom::ClipboardManager], atoms[atom::SaveTargets], atoms[atom::Keep],
                              clipboard.since);
        xcb_flush(c);
        const auto deadline = std::chrono::steady_clock::now() + atMost;
        for (;;) {
            // The deadline is looked at between events too: requests that keep coming must not
            // hold the end of the program.
            while (std::chrono::steady_clock::now() < deadline) {
                xcb_generic_event_t* event = xcb_poll_for_event(c);
                if (!event)
                    break;
                XcbReply<xcb_generic_event_t> owned(event);
                const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
                if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY && notify->requestor == window &&
                    notify->selection == atoms[atom::ClipboardManager]) {
                    const bool kept = notify->property != XCB_NONE;
                    note(kept ? "the clipboard manager keeps the text" : "the clipboard manager refused the text");
                    return kept;
                }
                handle(event);
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (xcb_connection_has_error(c) || left.count() <= 0) {
                note("the clipboard manager did not answer");
                return false;
            }
            pollfd socket{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&socket, 1, int(left.count()));
        }
    }

    // Reads and handles what is queued, a turn's worth at a time; the rest in the event loop's next
    // turn. Replies read while waiting on a request leave their events in xcb's queue without
    // waking the socket notifier, so this runs after every round trip.
    void drain()
    {
        // A handler that ends up back here (a nested event loop) leaves the rest to the outer call.
        if (dispatching || !connection)
            return;
        dispatching = true;
        const auto until = std::chrono::steady_clock::now() + kLongestTurn;
        bool more = false;
        for (int handled = 0; xcb_generic_event_t* event = xcb_poll_for_event(connection.get());) {
            XcbReply<xcb_generic_event_t> owned(event);
            handle(event);
            if (++handled >= kEventsPerTurn || std::chrono::steady_clock::now() >= until) {
                more = true;
                break;
            }
        }
        dispatching = false;
        // What is left may sit in xcb's queue already, where the socket notifier does not see it.
        if (more && notifier && !continuing) {
            continuing = true;
            QTimer::singleShot(0, notifier.get(), [this] {
                continuing = false;
                drain();
            });
        }
        if (xcb_connection_has_error(connection.get()) && notifier && notifier->isEnabled()) {
            notifier->setEnabled(false);
            for (Selection& s : selections)
                s.owned = false;
            text.clear();
            note("lost the connection to the X server; the next copy connects again");
        }
    }
};

XcbClipboard::XcbClipboard(std::string displayName) : d(std::make_unique<Impl>())
{
    d->displayName = std::move(displayName);
}

XcbClipboard::~XcbClipboard()
{
    d->disconnect();
}

void XcbClipboard::setText(const std::string& text)
{
    if (!d->connected() && !d->connect())
        return;
    d->text = cutToServedLength(text);
    std::vector<XcbReply<xcb_generic_event_t>> meanwhile;
    if (const std::optional<xcb_timestamp_t> time = d->serverTime(meanwhile))
        d->claim(*time);
    // A clear among these that came before the claim is told apart by its time.
    for (const XcbReply<xcb_generic_event_t>& event : meanwhile)
        d->handle(event.get());
    d->drain();
}

bool XcbClipboard::handOver(std::chrono::milliseconds atMost)
{
    return d->handOver(atMost);
}

} // namespace wavlet
