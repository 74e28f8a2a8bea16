// SPDX-License-Identifier: GPL-3.0-or-later
#include "MenuDispatch.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace wavlet
{

void dispatchMenuItem(const MenuItem& item)
{
    if (item.action == MenuAction::Terminate) {
        // No target: the application object gets it.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return;
    }
    if (item.action == MenuAction::None)
        return;
    if (auto target = item.target.lock())
        target->performAction(item.action, item);
}

} // namespace wavlet
