// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the broadcaster says a channel's stream is now, for when its built-in address is gone.

#include <string>
#include <vector>

namespace wavlet
{

class StreamDirectory
{
  public:
    virtual ~StreamDirectory() = default;
    // Blocking, called off the main thread, thread-safe. The HLS master addresses listed for the
    // channel (by Wavlet's id), then one remembered from an earlier move; unchecked network text.
    virtual std::vector<std::string> streamAddresses(const std::string& channelId) = 0;
    // Keeps an address that worked for the channel, for runs where the list cannot be read.
    virtual void rememberStreamAddress(const std::string& channelId, const std::string& address) = 0;
};

} // namespace wavlet
