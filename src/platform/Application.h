// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object and its event loop.

#include <memory>

namespace wavlet
{

class ApplicationDelegate
{
  public:
    virtual ~ApplicationDelegate() = default;
    // Called once, on the main thread, when the event loop has started.
    virtual void applicationDidFinishLaunching() = 0;
};

class Application
{
  public:
    virtual ~Application() = default;
    // The delegate is kept for the whole run.
    virtual void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) = 0;
    // Runs the event loop on the calling (main) thread until terminate().
    virtual void run() = 0;
    // Ends the event loop; the Quit item's action reaches this.
    virtual void terminate() = 0;
};

} // namespace wavlet
