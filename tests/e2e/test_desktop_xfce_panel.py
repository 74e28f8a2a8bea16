#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The status item in a real StatusNotifierItem host: the Xfce panel's Status Tray (xfce4-panel
4.18 with xfwm4) on Xvfb. The panel is the watcher and the host; a screenshot of its bar must
show our icon drawn, and the panel must hold our item. Xfce draws no label beside the icon; the
label is checked over D-Bus in test_desktop_status_item."""

import glob
import os
import shutil
import subprocess
import sys
import unittest


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_desktop_tray_screenshot import pixels  # noqa: E402
from wavlet_harness import Desktop, wait_for  # noqa: E402

XFCONFD = next(iter(sorted(glob.glob("/usr/lib/*/xfce4/xfconf/xfconfd"))), "")


class XfcePanel(unittest.TestCase):
    def test_panel_shows_the_icon_and_holds_the_item(self):
        with Desktop(watcher=False, screen="1024x768x24") as desk:
            # The panel's default layout (a top bar with a Status Tray) lives in /etc/xdg; our
            # private bus starts nothing by itself, so the settings daemon is started here.
            panel_env = {"XDG_CONFIG_DIRS": "/etc/xdg", "XDG_CURRENT_DESKTOP": "XFCE"}
            quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            desk.spawn([XFCONFD], env=panel_env, **quiet)
            desk.spawn(["xfwm4"], env=panel_env, **quiet)
            wait_for(lambda: "xfwm4" in desk.run(["xwininfo", "-root", "-tree"], capture_output=True,
                                                 text=True).stdout, timeout=15, what="xfwm4")
            desk.spawn(["xfce4-panel"], env=panel_env, **quiet)
            wait_for(lambda: desk.watcher_property("IsStatusNotifierHostRegistered"), timeout=20,
                     what="the panel's Status Tray")

            app = desk.start_app(wait=False)
            items = wait_for(lambda: [str(i) for i in desk.watcher_property("RegisteredStatusNotifierItems") or []
                                      if desk.pid_of(str(i).split("/")[0]) == app.process.pid],
                             timeout=15, what="our item in the panel")
            self.assertEqual(len(items), 1)

            def drawn():
                bar = pixels(desk, (0, 0, 1024, 40))
                red = sum(1 for p in bar if p[0] > 150 and p[1] < 90 and p[2] < 110)
                return red if red > 40 else None

            red = wait_for(drawn, timeout=15, interval=0.3, what="the icon drawn in the bar")
            self.assertGreater(red, 40)
            shot = os.environ.get("WAVLET_SCREENSHOT_DIR")
            if shot:
                os.makedirs(shot, exist_ok=True)
                desk.run(["import", "-window", "root", "-crop", "1024x40+0+0",
                          os.path.join(shot, "xfce-panel-status-item.png")], check=True)
            self.assertIsNone(app.process.poll())


if __name__ == "__main__":
    if not shutil.which("xfce4-panel") or not XFCONFD:
        sys.exit("xfce4-panel, xfwm4 and xfconf are needed (scripts/install-deps.sh test)")
    unittest.main(verbosity=2)
