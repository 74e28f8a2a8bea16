// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The endless, reproducible sequence of binding changes the settings kill test runs: step n sets
// one slot to a channel or clears it. The test replays it to know what the file may hold.

#include "model/DRChannel.h"

#include <cstdint>
#include <optional>
#include <string>

namespace wavlet::reliability
{

struct BindingChange
{
    std::optional<std::string> id; // none clears the slot
    int slot = 0;
};

inline BindingChange bindingChange(std::uint64_t step)
{
    BindingChange change;
    change.slot = int(step % 5);
    if (step % 7 != 3)
        change.id = std::string(DRChannel::allChannels[(step * 11 + step / 5) % DRChannel::allChannels.size()].id);
    return change;
}

} // namespace wavlet::reliability
