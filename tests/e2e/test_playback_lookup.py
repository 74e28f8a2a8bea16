#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The stream lookup against the live HLS origin: which address the player is given for each
shape of master playlist, and how many master fetches a switch costs. The address comes from
the player's diagnostics (WAVLET_VERBOSE), the fetches from the origin's request log."""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
from origin import Origin  # noqa: E402
from test_playback import PlaybackSession  # noqa: E402
from wavlet_harness import wait_for  # noqa: E402


class Lookup(PlaybackSession, unittest.TestCase):
    channels = "p1,p2,p3"

    def switch(self, title, channel, style):
        """Gives the channel's master playlist the style, chooses the channel, and returns the
        address its player got and the master fetches the switch caused."""
        self.origin.control("master", channel=channel, style=style)
        mark = self.origin.mark()
        count = len(self.pipelines())
        self.choose(title)
        # The channel's own: the player before may still rebuild its pipeline (a retry after a
        # 404) until the switch lands, later on a loaded machine.
        base = self.origin.base(channel)

        def own():
            mine = [p for p in self.pipelines()[count:] if p.startswith(base)]
            return mine and mine[-1]

        address = wait_for(own, 15, what="a player for " + channel)
        time.sleep(1.5)  # the player's own requests
        masters = [r for r in self.origin.requests(mark) if r["kind"] == "master" and r["channel"] == channel]
        return address, len(masters)

    def test_1_shapes_of_master_playlist(self):
        cases = [
            # (name, title, channel, style, address the player gets, master fetches)
            ("norewind line first", "DR P1", "p1", "normal", "audio_64k.m3u8", 1),
            ("CR LF line ends", "DR P2", "p2", "crlf", "audio_64k.m3u8", 1),
            ("no line on the stream host's domain", "DR P3", "p3", "nomatch", "masterab.m3u8", 2),
            ("a 404 page", "DR P1", "p1", "404", "masterab.m3u8", 2),
            ("a file:// line on the domain", "DR P2", "p2", "file", "masterab.m3u8", 2),
        ]
        for name, title, channel, style, leaf, fetches in cases:
            with self.subTest(name):
                address, masters = self.switch(title, channel, style)
                self.assertEqual(address, self.origin.base(channel) + leaf)
                # The lookup fetches the master once; the player again only when it plays it (and
                # once more per retry when that fails, as the 404 page does).
                if fetches == 1:
                    self.assertEqual(masters, 1)
                else:
                    self.assertGreaterEqual(masters, fetches)
        # The file:// line never reached a reader: nothing but http(s) left the lookup.
        self.assertNotIn("file:", "".join(self.pipelines()))

    def test_2_dead_server_plays_the_master_address(self):
        # A second app whose stream host answers nothing: the lookup fails and the master
        # playlist address goes to the player.
        self.app.stop()
        app = self.desk.start_app(env={"WAVLET_STREAM_HOST": "live.radio.localhost:9",
                                       "WAVLET_CA_FILE": self.origin.ca_file, "WAVLET_VERBOSE": "1"})
        root = app.wait_menu(lambda r: r.find("DR P1") is not None)
        app.click(root.find("DR P1"))
        wait_for(lambda: "gst: pipeline" in app.stderr(), 15, what="a player")
        self.assertIn("pipeline 1 for https://live.radio.localhost:9/hls/live/2118698/p1/masterab.m3u8",
                      app.stderr())
        app.stop()

    def test_3_rejected_certificate_is_not_retried(self):
        # Without the origin's CA its certificate is refused, by the lookup and by the player;
        # that is no passing fault, so the player does not knock again.
        self.app.stop()
        app = self.desk.start_app(env={"WAVLET_STREAM_HOST": self.origin.stream_host, "WAVLET_CA_FILE": "",
                                       "WAVLET_VERBOSE": "1"})
        mark = self.origin.mark()
        root = app.wait_menu(lambda r: r.find("DR P1") is not None)
        app.click(root.find("DR P1"))
        wait_for(lambda: "gst: pipeline" in app.stderr(), 15, what="a player")
        time.sleep(6)  # longer than the first back-off steps together
        self.assertEqual(app.stderr().count("gst: pipeline"), 1, app.stderr())
        # The handshakes failed, so no request ever reached the origin.
        self.assertEqual(self.origin.requests(mark), [])
        app.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
