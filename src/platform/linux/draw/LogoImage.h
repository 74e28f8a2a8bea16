// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A channel logo as fetched, made into the PNG the app keeps: PNG or JPEG by their signatures
// only (no reader Qt may pick by itself: SVG pulls in other files), the size read from the header
// before a pixel is decoded, scaled down to the side asked for.

#include <string>

namespace wavlet
{

// Reads the image at in, writes the PNG to out (atomically). False, with a note saying why, for
// anything that is not an acceptable image.
bool convertLogo(const std::string& in, const std::string& out);

} // namespace wavlet
