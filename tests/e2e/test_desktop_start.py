#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Starting Wavlet: the command line, no display, a second instance, a tray that comes later."""

import os
import signal
import sys
import time
import unittest

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wavlet_harness import Desktop, wait_for, wavlet_binary  # noqa: E402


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
            # :999 lies below the harness's display numbers, so no session of the tests is there.
            for name, display in (("unset", ""), ("no server there", ":999")):
                with self.subTest(name):
                    code, out, err = desk.run_app(env={"DISPLAY": display})
                    self.assertEqual(code, 1)
                    self.assertEqual(len(err.strip().splitlines()), 1, err)
                    self.assertIn("display", err)

    def test_a_platform_plugin_that_fails_is_not_blamed_on_the_display(self):
        with Desktop(watcher=False) as desk:
            code, out, err = desk.run_app(env={"QT_QPA_PLATFORM": "no-such-plugin"})
            self.assertEqual(code, 1)
            self.assertNotIn("cannot open the display", err)
            self.assertIn("platform plugin", err)

    def test_second_start_hands_over_to_the_first_which_tells_what_plays(self):
        with Desktop() as desk:
            notifications = desk.start_notification_server()
            first = desk.start_app()
            root = first.wait_menu(lambda r: len(r.items()) == 18)

            started = time.monotonic()
            code, out, err = desk.run_app()
            self.assertEqual(code, 0)
            # At once, not after a D-Bus time-out (25 s); 1.1 s measured beside a busy test run.
            self.assertLess(time.monotonic() - started, 3.0)
            self.assertIn("already running", err)
            shown = wait_for(notifications, what="the first instance's notification")
            self.assertEqual(shown[-1]["actions"], [])
            self.assertIn("No channel", shown[-1]["body"])

            first.click(root.find("DR P2"))
            first.wait_menu(lambda r: r.find("DR P2").checked)
            self.assertEqual(desk.run_app()[0], 0)
            shown = wait_for(lambda: notifications()[1:], what="the second notification")
            # No origin answers here, so by the time of the second start the first may already be
            # retrying: the notification tells the channel and that state, whichever it is.
            self.assertEqual(shown[-1]["summary"], "DR P2")
            self.assertIn(shown[-1]["body"], ("Playing", "Reconnecting…"))
            self.assertEqual(shown[-1]["actions"], ["play-pause", "Pause"])

            # The notification's action pauses, as choosing the channel again does.
            server = desk.bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
            server.InvokeAction(shown[-1]["id"], "play-pause", dbus_interface="dk.wavlet.Test")
            wait_for(lambda: "Paused" in str(first.item_property("ToolTip")[3]), what="paused by the notification")
            self.assertEqual(desk.run_app()[0], 0)
            shown = wait_for(lambda: notifications()[2:], what="the third notification")
            self.assertEqual((shown[-1]["body"], shown[-1]["actions"]), ("Paused", ["play-pause", "Play"]))

            self.assertIsNone(first.process.poll())
            self.assertEqual(len(desk.registered_items()), 1)

    def test_without_a_session_bus_the_lock_file_keeps_to_one(self):
        with Desktop(watcher=False) as desk:
            no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}
            first = desk.start_app(env=no_bus, wait=False)
            time.sleep(1.5)
            self.assertIsNone(first.process.poll(), first.stderr())
            code, out, err = desk.run_app(env=no_bus)
            self.assertEqual(code, 0)
            self.assertIn("already running", err)
            self.assertIsNone(first.process.poll())

    def test_no_tray_is_told_once_by_notification_and_the_icon_comes_with_a_tray(self):
        with Desktop(watcher=False) as desk:
            notifications = desk.start_notification_server()
            app = desk.start_app(wait=False)
            shown = wait_for(notifications, timeout=10, what="the no-tray notification")
            self.assertEqual(len(shown), 1)
            self.assertIn("tray", shown[0]["summary"])
            self.assertIn("gnome-shell-extension-appindicator", shown[0]["body"])
            self.assertIn("hotkeys", shown[0]["body"])
            self.assertEqual(app.stderr(), "")  # nothing on stderr without --verbose

            desk.start_watcher()
            app.wait_registered()
            root = app.wait_menu(lambda r: len(r.items()) == 18, what="the menu")
            self.assertEqual(root.items()[0].label, "DR P1")
            time.sleep(1)
            self.assertEqual(len(notifications()), 1)
            # Started without a watcher, the tray might have been XEmbed: the widgets were loaded
            # for it, and a host asking for a menu of the item's own gets one drawn by them.
            with open(f"/proc/{app.process.pid}/maps") as maps:
                self.assertIn("libQt6Widgets", maps.read())
            app.call_item("ContextMenu", 40, 40)

            def shown():
                found = desk.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.process.pid)],
                                 capture_output=True, text=True, timeout=10).stdout.split()
                return found or None

            wait_for(shown, 5, what="a menu on the display")
            desk.xdotool("key", "Escape")

    def test_a_panel_a_moment_behind_costs_no_widgets(self):
        # At login the panel's watcher may come a moment after Wavlet: waited for, it means our
        # own item, and neither Qt Gui nor the widgets are ever mapped.
        with Desktop(watcher=False) as desk:
            app = desk.start_app(wait=False)
            time.sleep(1)
            desk.start_watcher()
            app.wait_registered()
            app.wait_menu(lambda r: len(r.items()) == 18, what="the menu")
            with open(f"/proc/{app.process.pid}/maps") as maps:
                mapped = maps.read()
            self.assertNotIn("libQt6Widgets", mapped)
            self.assertNotIn("libQt6Gui", mapped)

    def test_a_tray_in_time_means_no_notification(self):
        with Desktop(watcher=False) as desk:
            notifications = desk.start_notification_server()
            app = desk.start_app(args=["--verbose"], wait=False)
            wait_for(lambda: "no system tray" in app.stderr(), what="the no-tray message")
            time.sleep(1.5)
            desk.start_watcher()
            app.wait_registered()
            time.sleep(5)
            self.assertEqual(notifications(), [])
            # Said once, not at every look for a tray.
            self.assertEqual(app.stderr().count("no system tray"), 1)

    def test_logging_rules_pick_one_domain_without_verbose(self):
        # Qt users' own switch: one adapter's diagnostics, under its domain, and nothing else.
        with Desktop(watcher=False) as desk:
            app = desk.start_app(env={"QT_LOGGING_RULES": "wavlet.tray.debug=true"}, wait=False)
            wait_for(lambda: "wavlet.tray: still no system tray" in app.stderr(), what="the tray's diagnostics")
            others = [line for line in app.stderr().splitlines() if not line.startswith("wavlet.tray: ")]
            self.assertEqual(others, [])

    def test_activating_the_name_starts_wavlet_as_a_launcher_of_the_desktop_entry_does(self):
        # DBusActivatable: the launcher calls Activate on the name and the bus starts the program.
        with Desktop(services={"dk.wavlet.Wavlet": [wavlet_binary()]}) as desk:
            notifications = desk.start_notification_server()
            app_object = desk.bus.get_object("dk.wavlet.Wavlet", "/dk/wavlet/Wavlet")
            try:
                app_object.Activate(dbus.Dictionary({}, signature="sv"),
                                    dbus_interface="org.freedesktop.Application", timeout=20)
                pid = wait_for(lambda: desk.pid_of("dk.wavlet.Wavlet"), what="the started Wavlet")
                wait_for(lambda: desk.registered_items(), what="its tray icon")
                shown = wait_for(notifications, what="the answer to Activate")
                self.assertIn("No channel", shown[-1]["body"])
                # A second start from the menu now reaches the same process.
                self.assertEqual(desk.run_app()[0], 0)
                self.assertEqual(desk.pid_of("dk.wavlet.Wavlet"), pid)
                self.assertEqual(len(desk.registered_items()), 1)
            finally:
                pid = desk.pid_of("dk.wavlet.Wavlet")
                if pid:
                    os.kill(pid, signal.SIGTERM)
                    wait_for(lambda: not os.path.exists(f"/proc/{pid}") or
                             open(f"/proc/{pid}/stat").read().split()[2] == "Z", what="Wavlet to end")

    def test_icon_comes_back_when_the_panel_restarts(self):
        with Desktop() as desk:
            app = desk.start_app()
            desk.watcher.terminate()
            desk.watcher.wait()
            open(desk.items_log, "w").close()
            desk.start_watcher()
            app.wait_registered()
            self.assertEqual(len(app.wait_menu(lambda r: len(r.items()) == 18).items()), 18)


if __name__ == "__main__":
    unittest.main(verbosity=2)
