// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Diagnostics of the desktop layer: silent unless WAVLET_VERBOSE is set (wavlet --verbose sets it).

namespace wavlet
{

// WAVLET_VERBOSE is set, non-empty and not "0".
bool verbose();

// Writes "wavlet: <formatted>" and a line end to stderr when verbose() holds.
[[gnu::format(printf, 1, 2)]] void note(const char* format, ...);

} // namespace wavlet
