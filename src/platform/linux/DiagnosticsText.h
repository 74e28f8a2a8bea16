// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Diagnostics carry text from servers (an HTTP reason phrase, an address): on its way to a
// terminal every control character is written as an escape, so it cannot move the cursor, clear
// the screen or retitle the window. So is any byte that is not part of well-formed UTF-8.

#include <cstdio>
#include <string>
#include <string_view>

namespace wavlet
{

inline std::string escapeControls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto escape = [&out](unsigned char byte) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", byte);
        out += hex;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                escape(c);
            else
                out += char(c);
            ++i;
            continue;
        }
        // The length of a well-formed sequence starting here; 0 when there is none.
        std::size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            length = 0;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            unsigned char low = 0x80, high = 0xBF;
            if (k == 1 && c == 0xE0)
                low = 0xA0; // overlong
            else if (k == 1 && c == 0xED)
                high = 0x9F; // surrogates
            else if (k == 1 && c == 0xF0)
                low = 0x90; // overlong
            else if (k == 1 && c == 0xF4)
                high = 0x8F; // past U+10FFFF
            if (next < low || next > high) {
                length = 0;
                break;
            }
        }
        // U+0080..U+009F are the C1 controls.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (length == 0 || c1) {
            const std::size_t n = length == 0 ? 1 : length;
            for (std::size_t k = 0; k < n; ++k)
                escape(static_cast<unsigned char>(text[i + k]));
            i += n;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

} // namespace wavlet
