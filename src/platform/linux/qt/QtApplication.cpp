// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtApplication.h"

#include <QGuiApplication>
#include <QTimer>

namespace wavlet
{

QtApplication::QtApplication()
{
    // The menu is the only window we ever show; closing it must not end the process.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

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
    QGuiApplication::exec();
}

void QtApplication::terminate()
{
    // Queued, so the menu action that asked for it finishes before the loop ends.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace wavlet
