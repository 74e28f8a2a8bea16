"""Starting KDE Plasma 5.27 for the tests: KWin (X11 on Xvfb, or Wayland on a virtual output with
its own Xwayland) and plasmashell, whose system tray is the StatusNotifierHost (the watcher is
kded5's, started by the bus)."""

import os
import shutil
import time

from desktop_session import wait_for

KDE_ENV = {"XDG_CURRENT_DESKTOP": "KDE", "KDE_FULL_SESSION": "true", "KDE_SESSION_VERSION": "5"}


def start_plasma_x11(s):
    s.env.update(KDE_ENV, XDG_SESSION_TYPE="x11")
    s.start_xvfb()
    # Services the bus starts (kglobalaccel, kactivitymanagerd) need DISPLAY from the bus itself.
    s.start_bus(system=True)
    t = time.monotonic()
    s.spawn("kwin", ["kwin_x11"])
    wait_for(lambda: s.owned("org.kde.KWin"), 30, 0.25, what="KWin")
    s.mark("KWin ready", t)
    start_shell(s)


def start_shell(s):
    t = time.monotonic()
    s.spawn("plasmashell", ["plasmashell"])
    s.wait_tray(60)
    s.mark("Plasma's tray ready", t)


def kwin_wayland(s):
    """/usr/bin/kwin_wayland carries a file capability (cap_sys_resource) that a container's
    bounding set may lack, and then exec fails; a plain copy runs without it."""
    copy = os.path.join(s.root, "kwin_wayland")
    shutil.copy("/usr/bin/kwin_wayland", copy)
    return copy
