#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""With DR's data arriving (tests/fixtures/dr_api.py beside the HLS origin), as a tray host keeps
the menu: every item keeps its id while the on-air line comes and goes above it, and each such
change is one layout update. A channel whose stream is refused for good shows "Cannot play this
channel", is Stopped in MPRIS, holds no inhibitor and asks DR nothing; choosing it again takes
the inhibitor and asks DR again."""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
from origin import Origin  # noqa: E402
from test_on_air import FakeDr, Session  # noqa: E402
from wavlet_harness import Desktop, wait_for  # noqa: E402

DASH = "\u2014"
# What is on air is asked for again at most this often while a channel plays.
POLL_SECONDS = 30


def ids_by_path(node, path=(), into=None):
    """Every item below node as {labels from the top down, with separators by what they follow: id}."""
    into = {} if into is None else into
    previous = "top"
    for child in node.items():
        key = path + (("separator after " + previous) if child.is_separator else child.label,)
        into[key] = child.id
        if not child.is_separator:
            previous = child.label
        ids_by_path(child, key, into)
    return into


class HostsHonest(Session, unittest.TestCase):
    channels = "p1,p3"
    # As fast as the host can: no real-time sink.
    app_env = {"WAVLET_AUDIO_SINK": "fakesink"}

    def on_air(self, root):
        return DASH in root.items()[0].label or root.items()[0].label not in ("DR P1",)

    def test_ids_stay_while_the_on_air_line_comes_and_goes(self):
        first = self.app.wait_menu(lambda r: r.find("DR P1") is not None, what="the first menu")
        before = ids_by_path(first)
        signals = self.app.signals()
        self.addCleanup(signals.close)
        self.app.click(first.find("DR P3"))
        # DR's programme and its track list are two answers: the line may first show the
        # programme and then the track, one layout update for each, never more.
        with_line = self.app.wait_menu(lambda r: DASH in r.items()[0].label, 40, what="the on-air line's track")
        signals.pump(0.5)
        layouts = signals.members().count("LayoutUpdated")
        self.assertIn(layouts, (1, 2), "the line appearing, then its track, is one layout update each")
        after = ids_by_path(with_line)
        moved = {k: (before[k], after[k]) for k in before if k in after and before[k] != after[k]}
        self.assertEqual(moved, {}, "items that changed their id when the line appeared")
        self.assertEqual(set(before) - set(after), set(), "every item of the first menu is still there")

        # Another channel with DR's data: the switch, its programme and its track are one update
        # each at most, and nothing moves.
        signals.clear()
        self.app.click(with_line.find("DR P1"))
        switched = self.app.wait_menu(lambda r: r.find("DR P1").checked and self.on_air(r), 40,
                                      what="DR P1's on-air line")
        time.sleep(3)
        signals.pump(0.5)
        self.assertLessEqual(signals.members().count("LayoutUpdated"), 3, signals.members())
        latest = ids_by_path(self.app.menu())
        # Recently Played lists another channel's tracks now: an entry that reads as one of P3's
        # (same minute, same title) is another item; so is Play From the Start, now P1's programme.
        common = {k for k in set(after) & set(latest) if not k[0].startswith(("Recently Played", "Play From the Start"))}
        self.assertEqual({k: (after[k], latest[k]) for k in common if after[k] != latest[k]}, {})
        self.assertGreater(len(common), 100)
        self.assertIsNotNone(switched)


class CannotPlay(unittest.TestCase):
    """The streams' certificate comes from a CA the app does not trust (it trusts only the fake
    DR's own): every stream is refused for good, while DR's data arrives as usual."""

    def setUp(self):
        self.desk = Desktop().__enter__()
        self.addCleanup(self.desk.close)
        self.inhibits = self.desk.start_inhibit_portal()
        origin = Origin.start(self.desk.spawn, os.path.join(self.desk.root, "origin"), "p1,p3")
        # The last --tls-dir counts: DR gets a CA of its own.
        self.dr = FakeDr(self.desk, origin, ("--tls-dir", os.path.join(self.desk.root, "dr")))
        self.app = self.desk.start_app(env=dict({
            "WAVLET_STREAM_HOST": origin.stream_host,
            "WAVLET_CA_FILE": self.dr.status["ca_file"],
            "WAVLET_VERBOSE": "1",
        }, **self.dr.env))

    def playerctl(self, *args):
        done = self.desk.run(["playerctl", "-p", "wavlet", *args], capture_output=True, text=True, timeout=15)
        return done.stdout.strip()

    def asked(self):
        return [e for e in self.inhibits() if e["event"] == "inhibit"]

    def held(self):
        closed = {e["handle"] for e in self.inhibits() if e["event"] in ("close", "gone")}
        return [e["handle"] for e in self.asked() if e["handle"] not in closed]

    def test_a_channel_that_cannot_play_is_stopped_lets_go_and_asks_nothing(self):
        root = self.app.wait_menu(lambda r: r.find("DR P3") is not None, what="the menu")
        self.app.click(root.find("DR P3"))
        try:
            wait_for(lambda: "Cannot play this channel" in str(self.app.item_property("ToolTip")[3]), 60,
                     what="the tooltip to say the channel cannot play")
        except TimeoutError:
            print(str(self.app.item_property("ToolTip")[3]), self.app.stderr()[-3000:])
            raise
        wait_for(lambda: self.playerctl("status") == "Stopped", 5, what="MPRIS Stopped")
        wait_for(lambda: not self.held(), 5, what="the inhibitor released")
        asked = len(self.dr.requests())
        self.assertGreater(asked, 0, "DR was asked while the channel was tried")
        time.sleep(POLL_SECONDS + 5)
        self.assertEqual(self.dr.requests()[asked:], [], "DR asked while the channel cannot play")
        self.assertEqual(self.playerctl("status"), "Stopped")
        self.assertEqual(self.held(), [])

        # A retry (the channel chosen again) tries again: the inhibitor is taken and DR asked
        # before the stream is refused once more.
        inhibits = len(self.asked())
        self.app.click(self.app.menu().find("DR P3"))
        wait_for(lambda: len(self.dr.requests()) > asked, 20, what="DR asked again")
        wait_for(lambda: len(self.asked()) > inhibits, 10, what="the inhibitor taken again")
        wait_for(lambda: self.playerctl("status") == "Stopped" and not self.held(), 60, what="stopped again")


if __name__ == "__main__":
    unittest.main(verbosity=2)
