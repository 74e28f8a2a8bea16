// SPDX-License-Identifier: GPL-3.0-or-later
#include "Diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace wavlet
{

// Read each time: main sets the variable for --verbose after some adapters may have asked.
bool verbose()
{
    const char* value = std::getenv("WAVLET_VERBOSE");
    return value && *value && std::strcmp(value, "0") != 0;
}

void note(const char* format, ...)
{
    if (!verbose())
        return;
    // One write per line, so lines of the app and its playback host do not interleave.
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    char shortLine[512];
    const int n = std::vsnprintf(shortLine, sizeof shortLine, format, args);
    va_end(args);
    if (n >= 0 && std::size_t(n) < sizeof shortLine) {
        std::fprintf(stderr, "wavlet: %s\n", shortLine);
    } else if (n >= 0) {
        std::string longLine(std::size_t(n) + 1, '\0');
        std::vsnprintf(longLine.data(), longLine.size(), format, again);
        longLine.pop_back();
        std::fprintf(stderr, "wavlet: %s\n", longLine.c_str());
    }
    va_end(again);
}

} // namespace wavlet
