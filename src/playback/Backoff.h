// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A capped, doubling wait between attempts: first, 2 x first, 4 x first, ... up to the cap. The
// owner decides when it has seen enough success to reset it.

#include <chrono>

namespace wavlet
{

class Backoff
{
  public:
    struct Steps
    {
        std::chrono::milliseconds first{500};
        std::chrono::milliseconds cap{2000};
        // The first attempt goes at once; the doubling starts with the second.
        bool firstAtOnce = false;
    };

    explicit Backoff(Steps steps) : steps_(steps) {}

    // The wait before the next attempt; counts that attempt.
    std::chrono::milliseconds next()
    {
        const unsigned n = attempts_++;
        if (steps_.firstAtOnce) {
            if (n == 0)
                return std::chrono::milliseconds(0);
            return delayFor(n - 1);
        }
        return delayFor(n);
    }

    void reset() { attempts_ = 0; }
    unsigned attempts() const { return attempts_; }

  private:
    std::chrono::milliseconds delayFor(unsigned doublings) const
    {
        auto delay = steps_.first;
        for (unsigned i = 0; i < doublings && delay < steps_.cap; ++i)
            delay *= 2;
        return delay < steps_.cap ? delay : steps_.cap;
    }

    Steps steps_;
    unsigned attempts_ = 0;
};

} // namespace wavlet
