#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A channel whose stream is gone: P3's master playlist answers 404 at its own address and at the
one DR lists for it. Within the README's bound (30 s of the usual retries, plus the tries' own
time) it shows "Cannot play this channel", is Stopped in MPRIS, holds no inhibitor and asks DR
nothing for the next minute; chosen again once the origin is back, it is tried at once and
plays."""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
from origin import Origin  # noqa: E402
from test_on_air import FakeDr  # noqa: E402
from wavlet_harness import Desktop, wait_for  # noqa: E402

GONE_AFTER = 30  # seconds, as the README says
CANNOT_PLAY = "Cannot play this channel"


class GoneStream(unittest.TestCase):
    def setUp(self):
        self.desk = Desktop().__enter__()
        self.addCleanup(self.desk.close)
        self.inhibits = self.desk.start_inhibit_portal()
        self.origin = Origin.start(self.desk.spawn, os.path.join(self.desk.root, "origin"), "p1,p3")
        self.dr = FakeDr(self.desk, self.origin)
        self.app = self.desk.start_app(env=dict({
            "WAVLET_STREAM_HOST": self.origin.stream_host,
            "WAVLET_CA_FILE": self.origin.ca_file,
            "WAVLET_VERBOSE": "1",
            "WAVLET_AUDIO_SINK": "fakesink",
        }, **self.dr.env))

    def playerctl(self, *args):
        done = self.desk.run(["playerctl", "-p", "wavlet", *args], capture_output=True, text=True, timeout=15)
        return done.stdout.strip()

    def tooltip(self):
        return str(self.app.item_property("ToolTip")[3])

    def held(self):
        events = self.inhibits()
        closed = {e["handle"] for e in events if e["event"] in ("close", "gone")}
        return [e["handle"] for e in events if e["event"] == "inhibit" and e["handle"] not in closed]

    def test_a_channel_gone_for_good_cannot_play_and_plays_when_chosen_again(self):
        self.origin.control("fail", mode="404", what="master", channel="p3")
        moved = "https://moved.radio.localhost:%d/hls/live/2118698/p3/masterab.m3u8" % self.origin.port
        self.dr.control("move", channel="p3", to=moved)
        root = self.app.wait_menu(lambda r: r.find("DR P3") is not None, what="the menu")
        chosen = time.time()
        self.app.click(root.find("DR P3"))
        try:
            wait_for(lambda: CANNOT_PLAY in self.tooltip(), GONE_AFTER + 20, what="the tooltip to say it cannot play")
        except TimeoutError:
            print(self.tooltip(), self.app.stderr()[-3000:])
            raise
        self.assertLess(time.time() - chosen, GONE_AFTER + 20)
        wait_for(lambda: self.playerctl("status") == "Stopped", 5, what="MPRIS Stopped")
        wait_for(lambda: not self.held(), 5, what="the inhibitor released")
        self.assertTrue(any(r["host"].startswith("moved.radio.localhost") for r in self.origin.requests()),
                        "the address DR lists was tried too")

        asked = len(self.dr.requests())
        time.sleep(60)
        self.assertEqual(self.dr.requests()[asked:], [], "DR asked while the channel cannot play")
        self.assertEqual(self.playerctl("status"), "Stopped")
        self.assertIn(CANNOT_PLAY, self.tooltip())
        self.assertEqual(self.held(), [])

        # The origin back, the channel chosen again: tried at once, and it plays.
        self.origin.control("fail", mode="none")
        mark = len(self.origin.requests())
        self.app.click(self.app.menu().find("DR P3"))
        wait_for(lambda: len(self.origin.requests()) > mark, 5, what="a try at once")
        wait_for(lambda: self.playerctl("status") == "Playing" and CANNOT_PLAY not in self.tooltip(), 30,
                 what="DR P3 playing")
        wait_for(lambda: any(r["kind"] == "segment" and r["status"] == 200 for r in self.origin.requests()[mark:]),
                 20, what="segments fetched")


if __name__ == "__main__":
    unittest.main(verbosity=2)
