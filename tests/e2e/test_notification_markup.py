#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Notification bodies as the server reads them: escaped for a server that lists "body-markup"
among its capabilities, as they are for one that does not (which would show "&amp;"). The real
notifiers (track and status) in a small program of the tests, against the tests' own server."""

import os
import sys
import unittest

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wavlet_harness import Desktop, wait_for  # noqa: E402

TITLE = "P1 Rock & Roll <3"
BODY = "Tom & Jerry <b>Band</b>"


class NotificationMarkup(unittest.TestCase):
    def test_body_is_escaped_only_for_a_server_that_reads_markup(self):
        probe = os.environ.get("WAVLET_NOTIFICATION_PROBE")
        if not probe:
            self.skipTest("WAVLET_NOTIFICATION_PROBE is not set (run through ctest)")
        with Desktop(watcher=False) as desk:
            notifications = desk.start_notification_server()
            server = desk.bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
            for capabilities, body in ((["actions", "body"], BODY),
                                       (["actions", "body", "body-markup"], "Tom &amp; Jerry &lt;b&gt;Band&lt;/b&gt;")):
                before = len(notifications())
                server.SetCapabilities(dbus.Array(capabilities, signature="s"), dbus_interface="dk.wavlet.Test")
                done = desk.run([probe, TITLE, BODY], capture_output=True, timeout=30)
                self.assertEqual(done.returncode, 0, done.stderr)
                shown = wait_for(lambda: notifications()[before:] if len(notifications()) >= before + 2 else None,
                                 10, what="both notifications")
                for n in shown:
                    # The summary is plain text by the protocol, never escaped.
                    self.assertEqual(n["summary"], TITLE)
                    self.assertEqual(n["body"], body, capabilities)


if __name__ == "__main__":
    unittest.main(verbosity=2)
