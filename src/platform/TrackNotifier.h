// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace wavlet
{

// Tells the user about a new track: one notification that replaces the one before, without sound.
class TrackNotifier
{
  public:
    virtual ~TrackNotifier() = default;
    // Plain texts; the adapter escapes them where the desktop would read markup.
    virtual void showTrack(const std::string& title, const std::string& body) = 0;
};

} // namespace wavlet
