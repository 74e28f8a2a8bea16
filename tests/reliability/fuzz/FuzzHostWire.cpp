// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target for the messages between the app and its playback host. Besides crashes it checks
// that the wire is a format and not a habit: whatever reads as a command or a report is written
// back as a message that reads as the very same one, and no longer than the one read.

#include "FuzzCheck.h"
#include "playhost/HostWire.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace wavlet;
    const std::string_view message(reinterpret_cast<const char*>(data), size);

    if (const auto command = wire::decodeCommand(message)) {
        FUZZ_CHECK(message.size() <= wire::kMaxMessage);
        const std::string again = wire::encode(*command);
        FUZZ_CHECK(again.size() <= message.size());
        const auto back = wire::decodeCommand(again);
        FUZZ_CHECK(back && *back == *command);
        FUZZ_CHECK(wire::encode(*back) == again);
        if (command->kind == wire::Command::Kind::Make)
            FUZZ_CHECK(!command->url.empty() && message.ends_with(command->url));
    }
    if (const auto state = wire::decodeState(message)) {
        FUZZ_CHECK(message.size() <= wire::kMaxMessage);
        const std::string again = wire::encode(*state);
        FUZZ_CHECK(again.size() <= message.size());
        const auto back = wire::decodeState(again);
        FUZZ_CHECK(back && *back == *state);
        FUZZ_CHECK(wire::encode(*back) == again);
        FUZZ_CHECK(state->rate == 0.0f || state->rate == 1.0f);
    }
    // A time reads back as itself too.
    if (const auto time = wire::decodeTime(message)) {
        const auto back = wire::decodeTime(wire::encodeTime(*time));
        FUZZ_CHECK(back && wire::sameTime(*back, *time));
    }
    return 0;
}
