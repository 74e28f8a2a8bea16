// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The flag the colour emoji font draws, kept as a picture in the cache folder. Drawing it makes
// Qt set up fontconfig and its font tables and touch the font libraries, which then stay resident
// for the rest of the run (some MB) for this one picture; so a start reads the picture instead,
// as long as the font file that drew it is where and as it was (path, size, modification time).

#include <QImage>

#include <functional>
#include <string>

namespace wavlet
{

struct FlagDrawing
{
    // Draws the flag with the fonts; a null image when no font draws it as a flag.
    std::function<QImage()> draw;
    // The file of the font that draws it; empty when unknown.
    std::function<std::string()> fontFile;
};

// The kept picture when it is still good, else the drawing, kept for the next start when it
// came out as a flag. A folder that cannot be written only costs the next start the fonts.
QImage keptFlag(const std::string& folder, const FlagDrawing& drawing);

// The file fontconfig gives for the colour emoji font.
std::string emojiFontFile();

} // namespace wavlet
