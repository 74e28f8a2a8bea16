#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The icon in a real XEmbed tray (trayer): a screenshot of the icon's window must show the
picture really drawn, the red of the flag and more than the tray's background."""

import collections
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wavlet_harness import Desktop, wait_for  # noqa: E402


def embedded_icon(desk):
    """The (x, y, width, height) on screen of our icon's window inside the tray, or None."""
    tree = desk.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    # e.g.   0x400006 "wavlet": ("wavlet" "wavlet")  22x30+0+0  +1+1
    for line in tree.splitlines():
        # Only once reparented into the tray: top-level windows sit at the first indentation.
        if len(line) - len(line.lstrip()) < 8:
            continue
        match = re.search(r'"wavlet": \("wavlet" "wavlet"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
        if match:
            width, height, x, y = map(int, match.groups())
            if width > 4 and height > 4 and x >= 0 and y >= 0:
                return x, y, width, height
    return None


def pixels(desk, rect):
    """The rectangle of the screen as a list of (r, g, b)."""
    x, y, width, height = rect
    ppm = desk.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8", "ppm:-"],
                   capture_output=True, check=True).stdout
    # Binary PPM: "P6\n<w> <h>\n255\n" then one byte per sample.
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
    data = ppm[header.end():]
    return [tuple(data[i:i + 3]) for i in range(0, len(data) - 2, 3)]


class TrayScreenshot(unittest.TestCase):
    def test_icon_is_drawn_in_an_xembed_tray(self):
        with Desktop(watcher=False) as desk:
            desk.spawn(["trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height", "32",
                        "--SetDockType", "false", "--transparent", "false"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(lambda: "trayer" in desk.run(["xwininfo", "-root", "-tree"], capture_output=True,
                                                  text=True).stdout, what="trayer")
            app = desk.start_app(wait=False)
            rect = wait_for(lambda: embedded_icon(desk), timeout=15, what="the icon in the tray")

            def drawn():
                shot = pixels(desk, rect)
                background, _ = collections.Counter(shot).most_common(1)[0]
                differing = [p for p in shot if sum(abs(a - b) for a, b in zip(p, background)) > 60]
                red = [p for p in shot if p[0] > 150 and p[1] < 90 and p[2] < 110]
                return (len(differing), len(red)) if len(differing) > 20 and len(red) > 5 else None

            differing, red = wait_for(drawn, timeout=10, interval=0.2, what="the picture drawn")
            self.assertGreater(differing, 20)
            self.assertGreater(red, 5)
            self.assertIsNone(app.process.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
