#!/usr/bin/python3
"""Starting Wavlet: the command line, no display, a second instance, a tray that comes later."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wavlet_harness import Desktop, wait_for  # noqa: E402


class Start(unittest.TestCase):
    def test_help_and_version_need_no_display(self):
        with Desktop(watcher=False) as desk:
            env = {"DISPLAY": "", "DBUS_SESSION_BUS_ADDRESS": ""}
            code, out, err = desk.run_app(env=env, args=["--version"])
            self.assertEqual((code, err), (0, ""))
            self.assertRegex(out, r"^wavlet \d+\.\d+\.\d+\n$")
            code, out, err = desk.run_app(env=env, args=["--help"])
            self.assertEqual(code, 0)
            self.assertIn("--verbose", out)
            code, out, err = desk.run_app(env=env, args=["--no-such-option"])
            self.assertEqual(code, 2)
            self.assertIn("--no-such-option", err)

    def test_no_display_is_one_line_and_exit_code_1(self):
        with Desktop(watcher=False) as desk:
            for name, display in (("unset", ""), ("no server there", ":999")):
                with self.subTest(name):
                    code, out, err = desk.run_app(env={"DISPLAY": display})
                    self.assertEqual(code, 1)
                    self.assertEqual(len(err.strip().splitlines()), 1, err)
                    self.assertIn("display", err)

    def test_second_start_says_so_and_leaves_the_first_alone(self):
        with Desktop() as desk:
            first = desk.start_app()
            code, out, err = desk.run_app()
            self.assertEqual(code, 0)
            self.assertIn("already running", err)
            self.assertIsNone(first.process.poll())
            self.assertEqual(len(desk.registered_items()), 1)

    def test_icon_appears_when_a_tray_starts_after_the_app(self):
        with Desktop(watcher=False) as desk:
            app = desk.start_app(wait=False)
            wait_for(lambda: "no system tray" in app.stderr(), what="the no-tray message")
            time.sleep(1.5)
            self.assertIsNone(app.process.poll())
            desk.start_watcher()
            app.wait_registered()
            root = app.wait_menu(lambda r: len(r.items()) == 15, what="the menu")
            self.assertEqual(root.items()[0].label, "DR P1")
            # Said once, not at every look for a tray.
            self.assertEqual(app.stderr().count("no system tray"), 1)

    def test_icon_comes_back_when_the_panel_restarts(self):
        with Desktop() as desk:
            app = desk.start_app()
            desk.watcher.terminate()
            desk.watcher.wait()
            open(desk.items_log, "w").close()
            desk.start_watcher()
            app.wait_registered()
            self.assertEqual(len(app.wait_menu(lambda r: len(r.items()) == 15).items()), 15)


if __name__ == "__main__":
    unittest.main(verbosity=2)
