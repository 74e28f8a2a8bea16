// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Records authorization requests and answers them at once, as scripted, or keeps the
// completion for the test to call later.

#include "platform/NotificationCenter.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wavlet::fakes
{

class FakeNotificationCenter : public NotificationCenter
{
  public:
    using Completion = std::function<void(bool, std::optional<std::string>)>;

    void requestAuthorization(unsigned options, Completion done) override
    {
        requests.push_back(options);
        if (answerAtOnce)
            done(grant, error);
        else
            pending.push_back(std::move(done));
    }

    bool answerAtOnce = true;
    bool grant = true;
    std::optional<std::string> error;

    std::vector<unsigned> requests;
    std::vector<Completion> pending;
};

} // namespace wavlet::fakes
