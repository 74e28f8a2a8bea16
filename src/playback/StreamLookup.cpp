// SPDX-License-Identifier: GPL-3.0-or-later
#include "playback/StreamLookup.h"

#include <cstdint>

namespace wavlet
{
namespace
{

// Finds a stream's rewindable address in a text body and judges whether a stream address may be
// used. rewindableAddress() checks the encoding, splits the body into lines, takes the first line
// naming the stream's domain, rewrites its suffix and validates the result.
// isAcceptableMovedAddress() puts a new address through the same syntax and domain checks and also
// compares channel ids. Both rest on splitAddress(), whose parts are views into the caller's text,
// so that text must outlive them.
constexpr std::string_view kNoRewindSuffix = ".norewind.m3u8";
constexpr std::string_view kRewindSuffix = ".m3u8";

bool isAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Folds only the ASCII letters, independent of the locale; other bytes must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool isHostLabelChar(char c)
{
    return isAsciiAlpha(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_';
}

// A host as written in a stream address: a name of letters, digits, '-', '.' and '_', or an IP
// literal in brackets.
bool isValidHost(std::string_view host)
{
    if (host.empty())
        return false;
    if (host.front() == '[') {
        // At least three characters, so that "[]" with nothing inside is refused.
        if (host.size() < 3 || host.back() != ']')
            return false;
        for (char c : host.substr(1, host.size() - 2))
            if (!(isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
                return false;
        return true;
    }
    for (char c : host)
        if (!isHostLabelChar(c))
            return false;
    // Checked last; host.front() is valid here because an empty host was refused above.
    return host.front() != '.' && host.front() != '-';
}

bool isHexDigit(char c)
{
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The characters an address may hold as written (RFC 3986): unreserved, reserved and
// percent escapes of two hex digits. Quotes, angle brackets, braces and the like are not part
// of an address, so a line that holds them is not one.
bool hasOnlyAddressCharacters(std::string_view text)
{
    constexpr std::string_view kAllowedMarks = "-._~:/?#[]@!$&'()*+,;=";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // An escape cut short by the end of the text is refused before its digits are read: in
            // "%4" i + 2 is 2, which is not below the size.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
            continue;
        }
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && kAllowedMarks.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

// Gives an empty view when the address cannot be split; isOnDomain() then answers false, since an
// empty host is shorter than a domain.
std::string_view addressHost(std::string_view address)
{
    const auto parts = splitAddress(address);
    return parts ? parts->host : std::string_view();
}

// The line must contain the domain, but only an address whose host lies in it is the stream
// host's variant: "https://elsewhere.example/?radio.example" names the domain and points away.
bool isOnDomain(std::string_view host, std::string_view domain)
{
    domain = domain.substr(0, domain.find(':')); // a port in the configured host is no part of it
    if (domain.empty() || host.size() < domain.size())
        return false;
    if (!equalsIgnoringCase(host.substr(host.size() - domain.size()), domain))
        return false;
    // A suffix match counts only at a label boundary. For the domain "radio.example",
    // "live.radio.example" has a '.' just before the match and passes; "myradio.example" has a 'y'
    // there and fails.
    return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

} // namespace

// Decodes each sequence to its code point, because the lead byte alone cannot show overlong forms
// or surrogates. An empty input is valid.
bool isValidUTF8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        // 0xC0 and 0xC1 are left out: they could only start overlong forms of ASCII.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Compared as the bytes remaining, so a sequence cut off at the end is refused before the
        // loop reads past it.
        if (n - i < len)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses values that a shorter form could hold, surrogates and anything beyond Unicode's
        // range. For example, E0 80 80 decodes to 0, which is below 0x800.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Breaks at LF, VT, FF, CR, U+0085, U+2028 and U+2029. CR LF counts as two breaks with an empty
// line between them, and an empty text gives one empty line. The lines are views into the text.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t width = 0;
        if (c >= 0x0A && c <= 0x0D)
            width = 1;
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
            width = 2;
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            width = 3;
        if (width == 0) {
            ++i;
            continue;
        }
        lines.push_back(text.substr(start, i - start));
        i += width;
        start = i;
    }
    // What follows the last break is a line too, even when it is empty.
    lines.push_back(text.substr(start));
    return lines;
}

// Drops the first label: "live.radio.example" gives "radio.example". Without a dot the result is
// empty, which callers must handle before matching with it.
std::string_view parentDomain(std::string_view host)
{
    const auto dot = host.find('.');
    if (dot == std::string_view::npos)
        return {};
    return host.substr(dot + 1);
}

// Splits without judging the host's characters or the scheme's name; isValidStreamAddress() does
// that. The scheme must start with a letter and be followed by "://", and none is returned when
// the brackets or the port are malformed.
std::optional<AddressParts> splitAddress(std::string_view address)
{
    AddressParts parts;
    std::size_t p = 0;
    while (p < address.size() &&
           (isAsciiAlpha(address[p]) ||
            (p > 0 && (isAsciiDigit(address[p]) || address[p] == '.' || address[p] == '+' || address[p] == '-'))))
        ++p;
    if (p == 0 || p >= address.size() || address[p] != ':')
        return std::nullopt;
    parts.scheme = address.substr(0, p);
    std::string_view rest = address.substr(p + 1);
    if (!rest.starts_with("//"))
        return std::nullopt;
    rest.remove_prefix(2);
    // The authority ends at the first '/', '?' or '#', so an '@' or ':' further on cannot be taken
    // for user information or a port.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The first '@', as GUri reads it: what follows is the host even if it holds another '@'.
    if (const auto at = authority.find('@'); at != std::string_view::npos) {
        parts.userInfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
    }
    std::size_t hostEnd = authority.size();
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // After the closing bracket only a port may follow. In "[::1]x" there is no ':' there, so
        // hostEnd becomes the full size and the check below refuses the trailing 'x'.
        hostEnd = close + 1 < authority.size() && authority[close + 1] == ':' ? close + 1 : authority.size();
        if (authority[hostEnd - 1] != ']')
            return std::nullopt;
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        hostEnd = colon;
    }
    parts.host = authority.substr(0, hostEnd);
    // "host:" with nothing after the colon is read like a host without a port.
    const std::string_view port = hostEnd + 1 < authority.size() ? authority.substr(hostEnd + 1) : std::string_view();
    if (!port.empty()) {
        long value = 0;
        for (char c : port) {
            if (!isAsciiDigit(c))
                return std::nullopt;
            value = value * 10 + (c - '0');
            // Checked after each digit, so a long run of digits is refused before value can
            // overflow.
            if (value > 65535)
                return std::nullopt;
        }
        parts.port = int(value);
    }
    return parts;
}

bool isValidStreamAddress(std::string_view text)
{
    // White space, control and non-ASCII characters all fall outside this set.
    if (!hasOnlyAddressCharacters(text))
        return false;
    const auto parts = splitAddress(text);
    if (!parts || (!equalsIgnoringCase(parts->scheme, "http") && !equalsIgnoringCase(parts->scheme, "https")))
        return false;
    // User information names no place, and parsers disagree on where it ends.
    return !parts->userInfo && isValidHost(parts->host);
}

// The first line that contains the domain decides: if it fails the checks, none is returned and
// later lines are not tried.
std::optional<std::string> rewindableAddress(std::string_view body, std::string_view streamHost)
{
    if (!isValidUTF8(body))
        return std::nullopt;
    std::string_view domain = parentDomain(streamHost);
    // An empty domain would match every line; a host without a dot has no parent to look for.
    if (domain.empty())
        return std::nullopt;
    // A parent that is a top-level domain alone ("dk" of "dr.dk") would let any host under it in;
    // the host itself is the domain then.
    if (domain.find('.') == std::string_view::npos)
        domain = streamHost;
    for (std::string_view line : splitLines(body)) {
        // This search is case-sensitive and looks anywhere in the line; isOnDomain() below settles
        // whether the host itself matches.
        if (line.find(domain) == std::string_view::npos)
            continue;
        std::string address;
        address.reserve(line.size());
        std::size_t pos = 0;
        while (true) {
            // Replaces each occurrence and keeps what surrounds it: "a.norewind.m3u8?x=1" becomes
            // "a.m3u8?x=1". A line without the suffix is copied unchanged.
            const auto hit = line.find(kNoRewindSuffix, pos);
            if (hit == std::string_view::npos) {
                address.append(line.substr(pos));
                break;
            }
            address.append(line.substr(pos, hit - pos));
            address.append(kRewindSuffix);
            pos = hit + kNoRewindSuffix.size();
        }
        // The rewritten text is checked, not the line it came from, so what is returned has passed
        // both tests.
        if (!isValidStreamAddress(address) || !isOnDomain(addressHost(address), domain))
            return std::nullopt;
        return address;
    }
    return std::nullopt;
}

} // namespace wavlet

namespace wavlet
{

std::string_view streamAddressHost(std::string_view address)
{
    return addressHost(address);
}

std::string streamChannelId(std::string_view address)
{
    const auto scheme = address.find("://");
    if (scheme == std::string_view::npos)
        return {};
    std::string_view path = address.substr(scheme + 3);
    // Cut first, so that slashes in a query or fragment do not count as path.
    path = path.substr(0, path.find_first_of("?#"));
    const auto slash = path.find('/');
    if (slash == std::string_view::npos)
        return {};
    path = path.substr(slash);
    const auto last = path.rfind('/');
    // With a single slash the file lies at the root, and last - 1 would wrap around.
    if (last == 0 || last == std::string_view::npos)
        return {};
    const auto before = path.rfind('/', last - 1);
    return std::string(path.substr(before + 1, last - before - 1));
}

bool isAcceptableMovedAddress(std::string_view address, std::string_view channelId, std::string_view streamHost)
{
    // Stricter than isValidStreamAddress(), which also takes plain http.
    if (!isValidStreamAddress(address) || address.size() < 8 || !equalsIgnoringCase(address.substr(0, 8), "https://"))
        return false;
    const std::string_view host = streamAddressHost(address);
    const std::string_view domain = parentDomain(streamHost);
    // A stream host without a dot gives an empty domain, so only the fixed domain can match then.
    if (!(domain.size() > 0 && isOnDomain(host, domain)) && !isOnDomain(host, "dr.dk"))
        return false;
    // An empty id is refused first, since it would equal the empty result for an address without a
    // directory.
    return !channelId.empty() && streamChannelId(address) == channelId;
}

} // namespace wavlet
