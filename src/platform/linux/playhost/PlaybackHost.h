// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The playback host: the process that runs GStreamer for the app, the program wavlet-playback
// (GStreamer and GLib, no Qt). The app starts it as "wavlet-playback <app pid> <app version>"
// with its end of a socket pair on descriptor 3, and starts a new one if it dies; a fault inside
// a GStreamer plugin then costs a moment of sound, not the app with its icon, hotkeys and Now
// Playing.

namespace wavlet
{

// The descriptor the host finds its socket on.
constexpr int kPlaybackHostFd = 3;

// How a host that will not run ends; the app does not start another after either.
constexpr int kHostStartedByHand = 2;
constexpr int kHostVersionMismatch = 3;

// Runs the host until the app closes its end or goes away; returns the exit code.
int runPlaybackHost(int appPid, const char* appVersion);

} // namespace wavlet
