// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tray icon at every size for every playback condition, as wavlet-draw keeps it in the cache
// folder for the app: a few text lines, then the pictures as the item protocol carries them
// (ARGB32, network byte order, row by row). The lines tie the pictures to what drew them: the
// drawing program's file and the colour emoji font's file (path, size, modification time), so an
// upgrade or a new font draws them again.

#include "platform/StatusItem.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wavlet::trayicons
{

// Pixel sizes panels ask for, and twice each for screens at double density.
inline constexpr int kSizes[] = {16, 22, 24, 32, 44, 48, 64, 96, 128};
inline constexpr PlaybackCondition kConditions[] = {PlaybackCondition::Idle, PlaybackCondition::Playing,
                                                    PlaybackCondition::Paused, PlaybackCondition::Reconnecting,
                                                    PlaybackCondition::CannotPlay};

struct Set
{
    std::string drawnBy; // the drawing program's file identity
    std::string font;    // the emoji font's file identity; empty when the flag was drawn without it
    // [condition in kConditions' order][size in kSizes' order]: side * side * 4 bytes each.
    std::vector<std::vector<std::string>> pictures;
};

// The lines of a kept file, and where its pictures begin.
struct Head
{
    std::string drawnBy;
    std::string font;
    std::size_t picturesAt = 0;
};

std::string write(const Set& set);
// The lines, when the file's beginning has them for the sizes and conditions above; a file that
// long in all holds the pictures.
std::optional<Head> readHead(std::string_view beginning);
std::size_t fileSize(const Head& head);
// Where each condition's pictures are in the file, and how long they are together.
std::size_t conditionAt(const Head& head, std::size_t condition);
std::size_t conditionLength();

// Path, size and modification time of the file, one line; empty when it cannot be read.
std::string fileIdentity(const std::string& path);

} // namespace wavlet::trayicons
