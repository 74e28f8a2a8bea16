// SPDX-License-Identifier: GPL-3.0-or-later
// Shows one track notification and one status notification with the texts given, through the
// real notifiers, on the session bus of the environment; ends once both have been answered.
// Used by the end-to-end tests against their own notification server.

#include "dr/DesktopTrackNotifier.h"
#include "qt/Notifications.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    wavlet::DesktopTrackNotifier track;
    track.showTrack(argv[1], argv[2]);
    wavlet::Notifications status;
    status.show(QString::fromUtf8(argv[1]), QString::fromUtf8(argv[2]));
    // Two round trips each on a private bus: well within this.
    QTimer::singleShot(3000, &app, &QCoreApplication::quit);
    return app.exec();
}
