#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The update check of a build from source: against a release feed on a local HTTPS server, or
without one, answered through a notification server of the tests' own on the private bus."""

import json
import os
import stat
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wavlet_harness import Desktop, wait_for  # noqa: E402


class UpdateCheck(unittest.TestCase):
    def setUp(self):
        self.desk = Desktop()
        self.desk.__enter__()
        self.addCleanup(self.desk.close)
        ca, cert, key = self.desk.make_tls()
        self.site = self.desk._dir("site")
        port = self.desk.start_https_server(self.site, cert, key)
        self.notifications = self.desk.start_notification_server()
        # What the app opens goes through xdg-open; ours records the address instead.
        bin_dir = self.desk._dir("bin")
        self.opened = os.path.join(self.desk.root, "opened")
        stub = os.path.join(bin_dir, "xdg-open")
        with open(stub, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{self.opened}'\n")
        os.chmod(stub, stat.S_IRWXU)
        self.env = {
            "WAVLET_UPDATE_FEED": f"https://127.0.0.1:{port}/feed.json",
            "WAVLET_CA_FILE": ca,
            "PATH": bin_dir + ":" + self.desk.env["PATH"],
        }

    def feed(self, text):
        with open(os.path.join(self.site, "feed.json"), "w") as f:
            f.write(text)

    def check(self, app, count):
        root = app.wait_menu(lambda r: len(r.items()) == 18)
        app.click(root.find("Check for Updates…"))
        return wait_for(lambda: len(self.notifications()) >= count and self.notifications(),
                        what=f"notification {count}")[count - 1]

    def test_newer_same_and_malformed_feeds(self):
        self.feed(json.dumps({"version": "0.0.1"}))
        app = self.desk.start_app(env={**self.env, "WAVLET_VERBOSE": "1"})
        # The check at start found nothing new: nothing is shown unasked. (Waited for, so that on
        # a slow machine it cannot read the next feed and announce that one.)
        wait_for(lambda: "update check: up to date" in app.stderr(), what="the check at start")
        time.sleep(0.5)
        self.assertEqual(self.notifications(), [])

        self.feed(json.dumps({"version": "99.0.0", "url": "https://wavlet.dk/releases/99.0.0"}))
        newer = self.check(app, 1)
        self.assertIn("99.0.0", newer["summary"])
        self.assertIn("available", newer["summary"])
        self.assertIn("open", newer["actions"])
        self.assertEqual(newer["hints"].get("desktop-entry"), "dk.wavlet.Wavlet")

        code, out, err = self.desk.run_app(args=["--version"])
        current = out.split()[1]
        self.feed(json.dumps({"version": current, "url": "https://wavlet.dk/releases/x"}))
        same = self.check(app, 2)
        self.assertEqual(same["summary"], f"Wavlet is up to date ({current})")
        self.assertEqual(same["actions"], [])

        for n, text in enumerate(['{"version": ', '<html>404</html>', '{"version": "soon"}'], start=3):
            with self.subTest(feed=text):
                self.feed(text)
                failed = self.check(app, n)
                self.assertEqual(failed["summary"], "Could not check for updates")
        self.assertIsNone(app.process.poll())

    def test_release_page_opens_only_when_it_is_https(self):
        self.feed(json.dumps({"version": "99.0.0", "url": "https://wavlet.dk/releases/99.0.0"}))
        app = self.desk.start_app(env=self.env)
        # Unasked, a newer version is announced once at start.
        shown = wait_for(self.notifications, what="the announcement at start")[0]
        self.assertIn("99.0.0", shown["summary"])
        server = self.desk.bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
        server.InvokeAction(shown["id"], "default", dbus_interface="dk.wavlet.Test")
        wait_for(lambda: os.path.exists(self.opened), what="xdg-open")
        with open(self.opened) as f:
            self.assertEqual(f.read(), "https://wavlet.dk/releases/99.0.0\n")

        os.remove(self.opened)
        self.feed(json.dumps({"version": "99.0.1", "url": "file:///etc/passwd"}))
        plain = self.check(app, 2)
        self.assertIn("99.0.1", plain["summary"])
        self.assertEqual(plain["actions"], [])
        server.InvokeAction(plain["id"], "default", dbus_interface="dk.wavlet.Test")
        time.sleep(1)
        self.assertFalse(os.path.exists(self.opened))

    def test_no_check_at_start_on_a_metered_connection(self):
        self.feed(json.dumps({"version": "99.0.0"}))
        self.desk.start_fake_network_manager(metered=1)
        app = self.desk.start_app(env={**self.env, "WAVLET_VERBOSE": "1"})
        wait_for(lambda: "skipped on a metered connection" in app.stderr(), what="the skipped check")
        time.sleep(0.5)
        self.assertEqual(self.notifications(), [])
        # Not stamped: the check is still due once the connection is free.
        self.assertFalse(os.path.exists(os.path.join(self.desk.env["XDG_CACHE_HOME"], "wavlet", "last-update-check")))
        # Asked for, the check goes ahead.
        self.assertIn("99.0.0", self.check(app, 1)["summary"])

    def test_without_a_feed_the_answer_is_how_it_was_built(self):
        # Unasked, nothing is checked at all: no stamp, no question to the network manager.
        app = self.desk.start_app(env={**self.env, "WAVLET_UPDATE_FEED": "", "WAVLET_VERBOSE": "1"})
        wait_for(lambda: "nothing is checked unasked" in app.stderr(), what="no automatic check")
        time.sleep(1)
        self.assertFalse(os.path.exists(os.path.join(self.desk.env["XDG_CACHE_HOME"], "wavlet", "last-update-check")))
        app.stop()
        for language, item, title in [
            ("en", "Check for Updates…", "This Wavlet was built from source"),
            ("da", "Søg efter opdateringer…", "Denne Wavlet er bygget fra kildekoden"),
        ]:
            with self.subTest(language=language):
                app = self.desk.start_app(env={**self.env, "WAVLET_UPDATE_FEED": "", "LANGUAGE": language})
                count = len(self.notifications()) + 1
                root = app.wait_menu(lambda r: len(r.items()) == 18)
                app.click(root.find(item))
                shown = wait_for(lambda: len(self.notifications()) >= count and self.notifications(),
                                 what="the answer")[count - 1]
                self.assertEqual(shown["summary"], title)
                self.assertEqual(shown["actions"], [])
                app.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
