// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target for the text half of the stream lookup: the bytes of a master playlist as a
// server may send them. Besides crashes it checks what the player may be handed: only an http(s)
// address whose host lies in the stream host's domain, taken from one line of a well-formed UTF-8
// body.

#include "FuzzCheck.h"
#include "playback/StreamLookup.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace
{

using wavlet::isValidStreamAddress;
using wavlet::isValidUTF8;
using wavlet::parentDomain;
using wavlet::rewindableAddress;
using wavlet::splitLines;

// The broadcaster's host, the fixture's (with a port), and the shapes that have no parent.
constexpr std::array<std::string_view, 4> kHosts = {"drliveradio2.akamaized.net", "live.radio.localhost:8443",
                                                    "localhost", "a.b"};

// Well-formed UTF-8 after the table of well-formed byte sequences (Unicode 15, table 3-7),
// written independently of the lookup's decoder so the two can be compared.
bool referenceUTF8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned b = p[i];
        auto in = [&](std::size_t k, unsigned lo, unsigned hi) {
            return i + k < n && p[i + k] >= lo && p[i + k] <= hi;
        };
        if (b <= 0x7F)
            i += 1;
        else if (b >= 0xC2 && b <= 0xDF && in(1, 0x80, 0xBF))
            i += 2;
        else if (b == 0xE0 && in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF))
            i += 3;
        else if (((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF))
            i += 3;
        else if (b == 0xED && in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF))
            i += 3;
        else if (b == 0xF0 && in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
            i += 4;
        else if (b >= 0xF1 && b <= 0xF3 && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
            i += 4;
        else if (b == 0xF4 && in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
            i += 4;
        else
            return false;
    }
    return true;
}

// Width of the newline sequence at the position, 0 when there is none.
std::size_t newlineAt(std::string_view text, std::size_t i)
{
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x0A && c <= 0x0D)
        return 1;
    if (text.substr(i, 2) == "\xC2\x85")
        return 2;
    if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9")
        return 3;
    return 0;
}

void checkSplit(std::string_view text)
{
    const auto lines = splitLines(text);
    FUZZ_CHECK(!lines.empty());
    // The lines and the separators between them tile the text exactly, and no line holds one.
    std::size_t at = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        FUZZ_CHECK(lines[k].data() == text.data() + at);
        for (std::size_t i = 0; i < lines[k].size(); ++i)
            FUZZ_CHECK(newlineAt(lines[k], i) == 0);
        at += lines[k].size();
        if (k + 1 < lines.size()) {
            const std::size_t width = newlineAt(text, at);
            FUZZ_CHECK(width > 0);
            at += width;
        }
    }
    FUZZ_CHECK(at == text.size());
}

void checkParent(std::string_view host)
{
    const std::string_view parent = parentDomain(host);
    const auto dot = host.find('.');
    if (dot == std::string_view::npos) {
        FUZZ_CHECK(parent.empty());
        return;
    }
    FUZZ_CHECK(parent.data() == host.data() + dot + 1 && parent.size() == host.size() - dot - 1);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

void checkAddress(std::string_view text)
{
    if (!isValidStreamAddress(text))
        return;
    FUZZ_CHECK(startsWithIgnoringCase(text, "http://") || startsWithIgnoringCase(text, "https://"));
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Printable ASCII only, without blanks and the characters that end or quote a value.
        FUZZ_CHECK(u > 0x20 && u < 0x7F);
        FUZZ_CHECK(c != '"' && c != '<' && c != '>' && c != '\\' && c != '`' && c != '{' && c != '}' && c != '|');
    }
}

void checkLookup(std::string_view body, std::string_view host)
{
    const auto address = rewindableAddress(body, host);
    if (!address)
        return;
    FUZZ_CHECK(isValidUTF8(body));
    FUZZ_CHECK(isValidStreamAddress(*address));
    FUZZ_CHECK(address->find(parentDomain(host)) != std::string::npos);
    // One line of the body, never more.
    for (std::size_t i = 0; i < address->size(); ++i)
        FUZZ_CHECK(newlineAt(*address, i) == 0);
    FUZZ_CHECK(address->size() <= body.size());
    // Its host lies in the domain: the parent domain without port, whole labels only.
    std::string_view rest = std::string_view(*address).substr(address->find("://") + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    rest = rest.substr(rest.rfind('@') == std::string_view::npos ? 0 : rest.rfind('@') + 1);
    const std::string_view hostOnly =
        rest.front() == '[' ? rest.substr(0, rest.find(']') + 1) : rest.substr(0, rest.find(':'));
    std::string_view domain = parentDomain(host);
    domain = domain.substr(0, domain.find(':'));
    FUZZ_CHECK(hostOnly.size() >= domain.size());
    const std::size_t cut = hostOnly.size() - domain.size();
    FUZZ_CHECK(cut == 0 || hostOnly[cut - 1] == '.');
    for (std::size_t i = 0; i < domain.size(); ++i) {
        char a = hostOnly[cut + i], b = domain[i];
        if (a >= 'A' && a <= 'Z')
            a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = char(b - 'A' + 'a');
        FUZZ_CHECK(a == b);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(isValidUTF8(text) == referenceUTF8(text));
    checkSplit(text);
    checkParent(text);
    checkAddress(text);
    for (std::string_view line : splitLines(text)) {
        checkAddress(line);
        checkParent(line);
    }
    for (std::string_view host : kHosts)
        checkLookup(text, host);
    return 0;
}
