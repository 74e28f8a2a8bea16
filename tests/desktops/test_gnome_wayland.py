#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""GNOME Shell 43 headless on Wayland (a virtual monitor), with the AppIndicator extension:
Wavlet, a client of the shell's Xwayland, shows its icon in the top bar, a click (through the
shell's own virtual pointer) opens its menu, the wheel turned up over the icon raises the volume,
choosing DR P2 plays it, GNOME's media controls list it. GNOME 43 offers no global shortcuts
portal, so Wavlet falls back to Xwayland's grabs, which see keys only while an X11 window has the
focus; the test checks that choice, not keys."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import Session, wait_for  # noqa: E402
from x11_tray import alt_key_taken  # noqa: E402
from gnome import (check_label, check_media_controls, click, indicator_centre, require_gnome,  # noqa: E402
                   screenshot, start_gnome, wheel)


def main():
    require_gnome()
    with Session("gnome-wayland") as s:
        start_gnome(s, wayland=True)
        time.sleep(1)
        before = screenshot(s, "gnome-wayland-without-icon")
        s.start_app(env={"QT_QPA_PLATFORM": "xcb"})
        time.sleep(2)
        after = screenshot(s, "gnome-wayland-tray")
        x, y = indicator_centre(s)
        if not any(bx <= x < bx + bw for bx, _, bw, _ in s.changed_clusters(before, after)):
            raise AssertionError("nothing changed on screen where the indicator is (%d,%d)" % (x, y))

        calls = s.monitor_menu()
        click(s, x, y)
        wait_for(lambda: {"AboutToShow", "Event"} & set(calls()), 10, what="the shell to open Wavlet's menu")
        time.sleep(1.5)
        opened = screenshot(s, "gnome-wayland-tray-menu")
        box = s.changed_box(after, opened)
        if not box or box[2] < 80 or box[3] < 150:
            raise AssertionError("no menu appeared on screen after the click (changed: %s)" % (box,))
        print("gnome-wayland: menu shown, %dx%d at %d,%d" % (box[2], box[3], box[0], box[1]), flush=True)
        click(s, 200, 400)  # elsewhere: closes the menu
        time.sleep(0.5)

        def turn(direction, notches):
            for _ in range(notches):
                wheel(s, x, y, direction)
                time.sleep(0.3)

        s.check_wheel(turn)

        s.choose("DR P2")
        s.expect_playing("DR P2", "DR P2 chosen from the menu")
        check_media_controls(s)
        check_label(s)
        # Debian's xdg-desktop-portal 1.16 offers GlobalShortcuts here through the KDE backend
        # (installed for the KDE tests) and then refuses the session; without it there is no
        # portal at all. Either way Xwayland's grabs must take over.
        if not alt_key_taken(s):
            raise AssertionError("Wavlet did not fall back to Xwayland's grabs:\n" + s.log("wavlet"))
    print("gnome-wayland: passed")


if __name__ == "__main__":
    main()
