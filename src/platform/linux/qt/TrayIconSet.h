// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tray icon for each playback condition at every size, as the item protocol carries it. The
// pictures are drawn by wavlet-draw and kept in the cache folder (draw/TrayIconFile.h); the app
// only reads them, so it never maps Qt Gui or the fonts.

#include "DBusTypes.h"
#include "draw/TrayIconFile.h"
#include "platform/StatusItem.h"

#include <array>
#include <memory>
#include <string>

namespace wavlet
{

class TrayIconSet
{
  public:
    TrayIconSet() = default; // no pictures: a tray shows its own empty slot
    explicit TrayIconSet(const trayicons::Set& set);

    // The set kept in file while the program that drew it and the emoji font it drew with are
    // unchanged; else the program draws it first (into a temporary file where file cannot be
    // written). An empty set, and a note, when it cannot be drawn.
    static TrayIconSet load(const std::string& file, const std::string& program);

    // From a kept file, only the condition asked for last is held in memory (all of them would be
    // 0.7 MB); another is read from the file, which stays open.
    const SniPixmapList& pixmaps(PlaybackCondition condition) const;

    struct Kept;

  private:
    std::shared_ptr<const Kept> kept_;
    std::array<SniPixmapList, std::size(trayicons::kConditions)> inMemory_;
    mutable std::size_t held_ = std::size(trayicons::kConditions);
    mutable SniPixmapList heldPixmaps_;
};

} // namespace wavlet
