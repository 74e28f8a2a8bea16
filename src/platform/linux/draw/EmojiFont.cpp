// SPDX-License-Identifier: GPL-3.0-or-later
#include "draw/EmojiFont.h"

#include <fontconfig/fontconfig.h>

namespace wavlet
{

// Asks fontconfig for the file that best matches the family Noto Color Emoji, and gives an empty
// string when a step fails.
std::string emojiFontFile()
{
    std::string file;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Noto Color Emoji"));
    if (!pattern)
        return file;
    // FcFontMatch needs both substitutions done on the pattern first.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* found = nullptr;
        // found points into match, so it is copied before match is destroyed.
        if (FcPatternGetString(match, FC_FILE, 0, &found) == FcResultMatch && found)
            file = reinterpret_cast<const char*>(found);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return file;
}

} // namespace wavlet
