// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Everything GStreamer needs once per process before the first pipeline: initialisation, the
// choice of AAC decoder, the certificate authorities, the debug-log tap, the TLS backend.
// Runs on the worker thread: it loads the plugin registry, which takes a while.

#include <string>

namespace wavlet
{

class GstStartup
{
  public:
    // extraCaFile: a PEM file trusted besides the system's authorities; empty for none.
    explicit GstStartup(const std::string& extraCaFile);
    GstStartup(const GstStartup&) = delete;
    GstStartup& operator=(const GstStartup&) = delete;

  private:
    static void installTrust(const std::string& extraCaFile);
};

} // namespace wavlet
