// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target for the text that arrives with DR's radio data: titles and artist lines made plain,
// times read, and stream addresses offered for a channel whose own address is gone. Besides
// crashes it checks that plain text is one well-formed line within its length, and that an
// accepted address is an https address naming the channel.

#include "FuzzCheck.h"
#include "onair/OnAirData.h"
#include "playback/StreamLookup.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace
{

std::size_t codePoints(std::string_view text)
{
    std::size_t n = 0;
    for (char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t limit = size ? data[0] % 40 : 0;

    for (std::size_t max : {limit, std::size_t(160)}) {
        const std::string plain = wavlet::plainText(input, max);
        FUZZ_CHECK(wavlet::isValidUTF8(plain));
        FUZZ_CHECK(codePoints(plain) <= max);
        FUZZ_CHECK(plain.empty() || (plain.front() != ' ' && plain.back() != ' '));
        for (char c : plain)
            FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        FUZZ_CHECK(plain.find("\xC2\x85") == std::string::npos && plain.find("\xE2\x80\xA8") == std::string::npos);
    }

    if (const auto t = wavlet::parseIsoTime(input))
        FUZZ_CHECK(input.size() >= 20);

    const std::string id = wavlet::streamChannelId(input);
    if (wavlet::isAcceptableMovedAddress(input, "p3", "drliveradio2.akamaized.net")) {
        FUZZ_CHECK(wavlet::isValidStreamAddress(input));
        std::string scheme(input.substr(0, 8));
        for (char& c : scheme)
            c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        FUZZ_CHECK(scheme == "https://");
        FUZZ_CHECK(id == "p3");
    }
    return 0;
}
