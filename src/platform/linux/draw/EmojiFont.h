// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace wavlet
{

// The file fontconfig gives for the colour emoji font; empty when none.
std::string emojiFontFile();

} // namespace wavlet
