// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtApplication.h"

#include <QCoreApplication>
#include <QTimer>

namespace wavlet
{

QtApplication::QtApplication() = default;

void QtApplication::setDelegate(std::shared_ptr<ApplicationDelegate> delegate)
{
    delegate_ = std::move(delegate);
}

void QtApplication::run()
{
    std::weak_ptr<ApplicationDelegate> weak = delegate_;
    QTimer::singleShot(0, qApp, [weak] {
        if (auto delegate = weak.lock())
            delegate->applicationDidFinishLaunching();
    });
    QCoreApplication::exec();
}

void QtApplication::terminate()
{
    // Queued, so the menu action that asked for it finishes before the loop ends.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace wavlet
