// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Diagnostics of the desktop layer, one logging domain per adapter ("wavlet.gst", "wavlet.tray",
// ...), named by each target's WAVLET_LOG_DOMAIN. Silent unless asked for: `wavlet --verbose` or
// WAVLET_VERBOSE switch every domain on; in the app, QT_LOGGING_RULES picks domains as Qt users
// expect ("wavlet.gst.debug=true"). The app's adapters log through QLoggingCategory, the
// playback host (GLib, no Qt) through GLib's structured log with the same domain names.

#ifndef WAVLET_LOG_DOMAIN
#define WAVLET_LOG_DOMAIN "wavlet"
#endif

namespace wavlet
{

// Whether the domain's diagnostics are on.
bool verboseIn(const char* domain);

// Writes the formatted line to the domain's log when it is on.
[[gnu::format(printf, 2, 3)]] void noteIn(const char* domain, const char* format, ...);

} // namespace wavlet

// The domain of the file's own target.
#define verbose() ::wavlet::verboseIn(WAVLET_LOG_DOMAIN)
#define note(...) ::wavlet::noteIn(WAVLET_LOG_DOMAIN, __VA_ARGS__)
