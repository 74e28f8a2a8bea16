// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object on Qt: a QCoreApplication (a QApplication where widgets are loaded) made
// by the process entry, run until terminate().

#include "platform/Application.h"

#include <memory>

namespace wavlet
{

class QtApplication : public Application
{
  public:
    // The Qt application object must exist already; it outlives this object.
    QtApplication();

    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) override;
    // Tells the delegate that launch has finished once the loop is running, then runs the loop.
    void run() override;
    void terminate() override;

  private:
    std::shared_ptr<ApplicationDelegate> delegate_;
};

} // namespace wavlet
