# SPDX-License-Identifier: GPL-3.0-or-later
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
    s.spawn(["kwin_x11"], log="kwin")
    wait_for(lambda: s.owned("org.kde.KWin"), 30, 0.25, what="KWin")
    s.mark("KWin ready", t)
    start_shell(s)


def start_shell(s):
    t = time.monotonic()
    s.spawn(["plasmashell"], log="plasmashell")
    s.wait_tray(60)
    s.mark("Plasma's tray ready", t)


def kwin_wayland(s):
    """/usr/bin/kwin_wayland carries a file capability (cap_sys_resource) that a container's
    bounding set may lack, and then exec fails; a plain copy runs without it."""
    copy = os.path.join(s.root, "kwin_wayland")
    shutil.copy("/usr/bin/kwin_wayland", copy)
    return copy


def start_plasma_wayland(s, socket="wayland-wavlet"):
    """KWin on a virtual output with Xwayland, then plasmashell on Wayland. Wavlet itself runs
    on the Xwayland display (no Qt Wayland plugin here), in a Wayland session."""
    s.env.update(KDE_ENV, XDG_SESSION_TYPE="wayland", WAYLAND_DISPLAY=socket)
    # Two keyboard layouts, US first, so that a test can switch to AZERTY.
    with open(os.path.join(s.env["XDG_CONFIG_HOME"], "kxkbrc"), "w") as f:
        f.write("[Layout]\nLayoutList=us,fr\nUse=true\n")
    s.start_bus(system=True)
    t = time.monotonic()
    # Its screenshots and fake input (the test's clicks and keys) serve only known programs
    # unless told otherwise.
    s.spawn([kwin_wayland(s), "--virtual", "--xwayland", "--no-lockscreen", "--width", "1280", "--height", "800",
             "--socket", socket], log="kwin",
            env={"KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1", "KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1"})
    wait_for(lambda: s.owned("org.kde.KWin"), 30, 0.25, what="KWin on Wayland")
    display = wait_for(lambda: xwayland_display(s), 30, 0.25, what="KWin's Xwayland")
    s.x_locks.append(display)
    s.mark("KWin ready", t)
    s.env.update(DISPLAY=display, QT_QPA_PLATFORM="wayland")
    s.update_activation_environment(["DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"])
    start_shell(s)


def xwayland_display(s):
    """The display (":N") of the Xwayland that KWin started, or None yet."""
    for pid in s.own_processes():
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                argv = f.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        if os.path.basename(argv[0]) == "Xwayland":
            for arg in argv[1:]:
                if arg.startswith(":") and arg[1:].isdigit():
                    return arg
    return None


def kwin_screenshot(s, name):
    """The whole workspace through KWin's ScreenShot2, as <out>/<name>.png."""
    import threading

    from gi.repository import Gio, GLib

    bus = Gio.DBusConnection.new_for_address_sync(
        s.env["DBUS_SESSION_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    read_end, write_end = os.pipe()
    fds = Gio.UnixFDList.new()
    index = fds.append(write_end)
    data = []
    reader = threading.Thread(target=lambda: data.append(os.fdopen(read_end, "rb").read()))
    reader.start()
    try:
        result, _ = bus.call_with_unix_fd_list_sync(
            "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWorkspace",
            GLib.Variant("(a{sv}h)", ({"native-resolution": GLib.Variant("b", True)}, index)),
            GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 10000, fds, None)
    finally:
        os.close(write_end)
        fds = None
        reader.join(10)
        bus.close_sync(None)
    meta = result.unpack()[0]
    width, height, stride = meta["width"], meta["height"], meta["stride"]
    # QImage's 32-bit formats: blue, green, red, alpha in memory.
    rows = b"".join(data[0][y * stride:y * stride + width * 4] for y in range(height))
    path = os.path.join(s.out, name + ".png")
    s.run(["convert", "-size", "%dx%d" % (width, height), "-depth", "8", "bgra:-", "-alpha", "off", path],
          input=rows, check=True)
    return path
