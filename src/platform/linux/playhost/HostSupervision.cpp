// SPDX-License-Identifier: GPL-3.0-or-later
#include "playhost/HostSupervision.h"

#include <utility>

namespace wavlet
{

HostSupervision::HostSupervision(Clock clock) : HostSupervision(std::move(clock), Rules{}) {}

// The clock is declared before the start time in the class, so it is already set when the last
// initializer calls it; moving the members would call an empty function.
HostSupervision::HostSupervision(Clock clock, Rules rules)
    : clock_(std::move(clock)), rules_(rules), restarts_(rules.restart), startedAt_(clock_())
{
}

void HostSupervision::started()
{
    startedAt_ = clock_();
    answered_ = false;
    // Each host is measured against its own smallest size. The time of the last measurement stays,
    // so the spacing between measurements carries over to the next host.
    smallest_ = 0;
}

std::chrono::milliseconds HostSupervision::startFailed()
{
    return restarts_.next();
}

std::optional<std::chrono::milliseconds> HostSupervision::ended(bool refused)
{
    answered_ = false;
    if (refused)
        return std::nullopt;
    if (clock_() - startedAt_ >= rules_.healthyAfter)
        restarts_.reset();
    return restarts_.next();
}

bool HostSupervision::measureNow(TimePoint playingSince)
{
    // Once a stream has settled (decoder loaded, buffers full), and then now and again rather
    // than at every report.
    const TimePoint now = clock_();
    if (now - playingSince < rules_.settledAfter)
        return false;
    if (lastMeasured_ && now - *lastMeasured_ < rules_.settledAfter)
        return false;
    lastMeasured_ = now;
    return true;
}

void HostSupervision::measured(long residentKiB)
{
    // Zero stands for an unreadable size here and for no size yet in the field, so it never
    // becomes the smallest.
    if (residentKiB > 0 && (smallest_ == 0 || residentKiB < smallest_))
        smallest_ = residentKiB;
}

bool HostSupervision::replaceOnDrop(const std::function<long()>& resident)
{
    if (smallest_ == 0)
        return false;
    // With a smallest of 50000 KiB and the default rules, 74576 is kept and 74577 replaced. An
    // unreadable size, 0, never passes the limit.
    if (resident() <= smallest_ + rules_.recycleGrowthKiB)
        return false;
    restarts_.reset();
    return true;
}

} // namespace wavlet
