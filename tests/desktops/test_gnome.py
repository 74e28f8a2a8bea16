#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""GNOME Shell 43 with the AppIndicator extension, as the X11 compositor on Xvfb: Wavlet's icon
appears in the top bar (the extension's indicator, and on screen), a click opens its menu,
choosing DR P2 plays it, GNOME's media controls list Wavlet's MPRIS player, and Alt+1 reaches it
through an X key grab."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import Session, require  # noqa: E402
from gnome import check_label, check_media_controls, indicator_centre, require_gnome, start_gnome  # noqa: E402
from x11_tray import check_x11_tray  # noqa: E402


def main():
    require_gnome()
    require("Xvfb", "xdotool", "import")
    with Session("gnome") as s:
        start_gnome(s, wayland=False)
        # xdotool's pointer (XTest) has no scroll valuators, so mutter's X11 backend gives the
        # extension only the discrete scroll events, which it ignores: a real wheel's smooth
        # events are what it reads. The wheel is proven on GNOME's Wayland session instead.
        check_x11_tray(s, menu_button=1, locate=lambda s, before, after: [indicator_centre(s)], wheel=False)
        check_media_controls(s)
        check_label(s)
    print("gnome: passed")


if __name__ == "__main__":
    main()
