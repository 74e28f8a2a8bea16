// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace wavlet
{

// Keeps the computer from suspending while sound plays. Main thread only.
class SleepInhibitor
{
  public:
    virtual ~SleepInhibitor() = default;
    // Holds (true) or releases (false) the inhibitor; asking twice for the same is harmless.
    // Whatever is held goes with the process, however it ends.
    virtual void setInhibited(bool inhibited) = 0;
};

} // namespace wavlet
