#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Xfce 4.18 under Xvfb: xfwm4 and xfce4-panel, whose Status Tray plugin is the
StatusNotifierWatcher and host. Wavlet's icon shows in the panel, a right click opens its menu,
choosing DR P2 plays it, and Alt+1 reaches it through an X key grab."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import Session, require  # noqa: E402
from x11_tray import check_x11_tray  # noqa: E402


def main():
    require("xfce4-panel", "xfwm4", "Xvfb", "xdotool", "import", "tesseract")
    with Session("xfce") as s:
        s.env.update({"XDG_CURRENT_DESKTOP": "XFCE", "XDG_SESSION_TYPE": "x11"})
        s.start_xvfb()
        s.start_bus()
        t = time.monotonic()
        # The panel waits for a window manager before it shows.
        s.spawn(["xfwm4"], log="xfwm4")
        s.spawn(["xfce4-panel"], log="xfce4-panel")
        s.wait_tray(30)
        s.mark("Xfce ready", t)
        check_x11_tray(s, menu_button=3, tooltip_log="xfce4-panel")
    print("xfce: passed")


if __name__ == "__main__":
    main()
