// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waiting on a player in a test: the test's event loop runs while the condition is checked. The
// hosted players answer on Qt's loop, the GStreamer player on GLib's, as in the playback host.

#include "platform/Player.h"

#if defined(QT_CORE_LIB)
#include <QCoreApplication>
#else
#include <glib.h>
#endif

#include <chrono>
#include <functional>
#include <thread>

namespace wavlet::test
{

#if defined(QT_CORE_LIB)
// The test's one application object; made on first use, before any player.
inline QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "wavlet_playback_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

inline void runPendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
#else
inline void runPendingEvents()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}
#endif

// Runs the event loop until the condition holds; false after the time-out.
inline bool runUntil(const std::function<bool()>& condition, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        runPendingEvents();
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

inline void runFor(double seconds)
{
    runUntil([] { return false; }, seconds);
}

// The position in seconds; -1 while there is none.
inline double secondsOf(const Player& p)
{
    const MediaTime t = p.currentTime();
    return t.isNumeric() ? t.seconds() : -1;
}

// The position moves on by about the wall clock: the pipeline plays.
inline bool advances(const Player& p, double over = 2.0)
{
    const double before = secondsOf(p);
    runFor(over);
    const double moved = secondsOf(p) - before;
    return before >= 0 && moved > over * 0.6 && moved < over * 1.6;
}

} // namespace wavlet::test
