#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Memory stays flat however often the menu changes: 2,000 rebuilds, each moving the exported
menu's state, must not grow the app. Labelled timing (its bound comes from measurements on a
loaded machine) and run on its own."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wavlet_harness import Desktop  # noqa: E402

# Measured on the shared 2-core machine under a load of 11: growth over 2,000 rebuilds after
# warming up was 32-36 kB in two runs; a leak of one menu's worth per rebuild would be tens of MB.
GROWTH_LIMIT_KB = 1536


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


class Memory(unittest.TestCase):
    def test_memory_is_flat_over_2000_rebuilds(self):
        with Desktop() as desk:
            app = desk.start_app()
            root = app.wait_menu(lambda r: len(r.items()) == 18)
            p1 = root.find("DR P1")

            def rebuild(times):
                # Each choice of the current channel pauses or resumes it, and the menu is rebuilt;
                # the GetLayout after each hundred waits for the choices before it.
                for n in range(times):
                    app.click(p1)
                    if n % 100 == 99:
                        app.menu()

            rebuild(500)
            before = rss_kb(app.process.pid)
            rebuild(2000)
            after = rss_kb(app.process.pid)
            print(f"RSS {before} kB -> {after} kB over 2000 rebuilds", file=sys.stderr)
            self.assertLess(after - before, GROWTH_LIMIT_KB)
            self.assertEqual(app.menu().find("DR P1").id, p1.id)
            self.assertIsNone(app.process.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
