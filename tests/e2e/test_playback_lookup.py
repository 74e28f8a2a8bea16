#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The stream lookup against the live HLS origin: which address the player is given for each
shape of master playlist, as the origin's request log shows it (the rewindable variant fetched
straight away, or the master playlist fetched a second time by the player), what then plays,
and how many master fetches a switch costs.

One desktop and one origin for all; each test starts its own app and puts the origin back as
it found it, so no test depends on another or on their order."""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
from origin import Origin  # noqa: E402
from test_playback import Capture  # noqa: E402
from wavlet_harness import Desktop, wait_for  # noqa: E402

# One channel per case, so that no case chooses the channel that is already current (which
# would pause it) and none depends on the case before.
CHANNELS = "p1,p2,p3,p6,p8"
TITLES = {"p1": "DR P1", "p2": "DR P2", "p3": "DR P3", "p6": "DR P6", "p8": "DR P8"}
REWINDABLE = "audio_64k.m3u8"


class Lookup(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = Desktop().__enter__()
        try:
            cls.origin = Origin.start(cls.desk.spawn, os.path.join(cls.desk.root, "origin"), CHANNELS)
            cls.tones = {c: s["tone_hz"] for c, s in cls.origin.control("status")["channels"].items()}
        except BaseException:
            cls.desk.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.desk.close()

    def setUp(self):
        self.addCleanup(self.origin.control, "master", style="normal")
        self.addCleanup(self.origin.control, "fail", mode="none")

    def start_app(self, ca_file=None):
        """A fresh app on the origin, its audio captured; stopped when the test ends."""
        self.capture = Capture(os.path.join(self.desk.root, "capture-%s.raw" % self._testMethodName))
        app = self.desk.start_app(env={
            "WAVLET_STREAM_HOST": self.origin.stream_host,
            "WAVLET_CA_FILE": self.origin.ca_file if ca_file is None else ca_file,
            "WAVLET_AUDIO_SINK": self.capture.sink(),
        })
        self.addCleanup(app.stop)
        return app

    def choose(self, app, channel):
        title = TITLES[channel]
        root = app.wait_menu(lambda r: r.find(title) is not None, what="the channel " + title)
        app.click(root.find(title))

    def requests(self, mark, channel, kind=None, leaf=None):
        path = "/hls/live/2118698/%s/%s" % (channel, leaf) if leaf else None
        return [r for r in self.origin.requests(mark) if r["channel"] == channel and
                (kind is None or r["kind"] == kind) and (path is None or r["path"] == path)]

    def refused_handshakes(self):
        return self.origin.control("status")["tls_failures"]

    def test_shapes_of_master_playlist(self):
        app = self.start_app()
        cases = [
            # (name, channel, style, the player gets the rewindable variant, it plays)
            ("norewind line first", "p1", "normal", True, True),
            ("CR LF line ends", "p2", "crlf", True, True),
            ("no line on the stream host's domain", "p3", "nomatch", False, True),
            ("a 404 page", "p6", "404", False, False),
            # The file:// line never reaches the player: it gets the master playlist instead.
            ("a file:// line on the domain", "p8", "file", False, None),
        ]
        for name, channel, style, rewindable, plays in cases:
            with self.subTest(name):
                self.origin.control("master", channel=channel, style=style)
                mark = self.origin.mark()
                self.choose(app, channel)
                if rewindable:
                    # The player's first request is the variant the lookup found, on the origin.
                    wait_for(lambda: self.requests(mark, channel, leaf=REWINDABLE), 15,
                             what="the player fetching %s's rewindable variant" % channel)
                else:
                    # The lookup's fetch, then the player's own of the same master address.
                    wait_for(lambda: len(self.requests(mark, channel, kind="master")) >= 2, 15,
                             what="the player fetching %s's master playlist" % channel)
                if plays:
                    self.capture.wait_tone(self.tones[channel])
                time.sleep(1.5)  # the player's own requests
                masters = self.requests(mark, channel, kind="master")
                if rewindable:
                    # The lookup fetched the master once; the player never did.
                    self.assertEqual(len(masters), 1)
                    self.assertEqual(self.requests(mark, channel, leaf="audio_64k.norewind.m3u8"), [])
                else:
                    # The player plays the master (again per retry when it fails, as the 404 does).
                    self.assertGreaterEqual(len(masters), 2)

    def test_server_that_answers_nothing_plays_the_master_address(self):
        # The origin drops every master request unanswered: the lookup fails, and the player,
        # given the master address, knocks there until the origin answers again.
        app = self.start_app()
        self.origin.control("fail", mode="drop", what="master", channel="p1")
        mark = self.origin.mark()
        self.choose(app, "p1")
        wait_for(lambda: len(self.requests(mark, "p1", kind="master")) >= 2, 15,
                 what="the lookup's fetch and the player's")
        self.assertTrue(all(r["status"] == -1 for r in self.requests(mark, "p1", kind="master")))
        self.origin.control("fail", mode="none")
        self.capture.wait_tone(self.tones["p1"], timeout=20)
        # What plays came through the master playlist, never the rewindable variant.
        self.assertTrue(self.requests(mark, "p1", leaf="audio_64k.norewind.m3u8"))
        self.assertEqual(self.requests(mark, "p1", leaf=REWINDABLE), [])

    def test_rejected_certificate_is_not_retried(self):
        # Without the origin's CA its certificate is refused, by the lookup and by the player;
        # that is no passing fault, so the player does not knock again.
        app = self.start_app(ca_file="")
        before = self.refused_handshakes()
        mark = self.origin.mark()
        self.choose(app, "p1")
        wait_for(lambda: self.refused_handshakes() >= before + 2, 15, what="the lookup's handshake and the player's")
        time.sleep(1.0)
        knocked = self.refused_handshakes()
        time.sleep(5.0)  # longer than the first back-off steps together
        self.assertEqual(self.refused_handshakes(), knocked, "the player tried the refused certificate again")
        self.assertEqual(knocked - before, 2, "one handshake for the lookup, one for the player")
        # The handshakes failed, so no request ever reached the origin.
        self.assertEqual(self.origin.requests(mark), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
