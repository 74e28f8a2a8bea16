// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The square tray icon: panels draw tray icons square, so the picture's two elements, the flag
// and the antenna, are arranged to fill the square (the antenna over the flag's lower corner)
// instead of being shrunk side by side into it. What playback does is drawn over it: the antenna
// greyed while paused, a small amber mark while reconnecting, a warning mark when it cannot play.

#include "platform/StatusItem.h"

#include <QImage>
#include <QList>

#include <string>

namespace wavlet
{

// Pixel sizes panels ask for; each is also made at the screen's device-pixel ratio.
inline constexpr int kTrayIconSizes[] = {16, 22, 24, 32, 48, 64};

// The icon at one size in pixels.
QImage trayIconImage(int pixels, PlaybackCondition condition);

// Every size of kTrayIconSizes, and each times the ratio when it is above 1, smallest first.
QList<QImage> trayIconImages(PlaybackCondition condition, double devicePixelRatio);

// Whether the flag in the icon is the colour emoji font's (else the plain one drawn here).
bool drawsEmojiFlag();

// The picture as the tray item protocol carries it: ARGB32 in network byte order, row by row.
std::string networkArgb(const QImage& image);

} // namespace wavlet
