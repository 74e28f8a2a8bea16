#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""KDE Plasma 5.27 on X11 (KWin and plasmashell on Xvfb): Wavlet's icon shows in the panel's
system tray, a right click opens its menu, choosing DR P2 plays it, and Alt+1 reaches it
through an X key grab."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import Session, require  # noqa: E402
from plasma import start_plasma_x11  # noqa: E402
from x11_tray import check_x11_tray  # noqa: E402


def main():
    require("kwin_x11", "plasmashell", "Xvfb", "xdotool", "import", "tesseract")
    with Session("kde-x11") as s:
        start_plasma_x11(s)
        check_x11_tray(s, menu_button=3, tooltip_log="plasmashell")
    print("kde-x11: passed")


if __name__ == "__main__":
    main()
