#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The listening section end to end: the real app plays the HLS origin of tests/fixtures while
WAVLET_DR_API points at the fake of DR's radio data, in English and in Danish.

Guards: a Recently Played track plays from its start, within a second of DR's listed start in
broadcast time, with the origin's segments dated (EXT-X-PROGRAM-DATE-TIME, the Danish run) or not
(the English one); the distance behind live the app then shows is now − the track's start, ±2 s; a
track whose start has left the window is shown disabled,
Back to Live carries the distance and returns to within one segment of the live edge, where it is
disabled, and Play From the Start is disabled while the programme's start lies before the window
and lands on it once it lies inside.

It also measures where a seek really lands in broadcast time: the origin writes each segment as
its last sample is made (in real time), so a segment's file time less the durations after it gives
the moment its audio was made. The error against DR's start time is printed, for the README."""

import datetime
import glob
import math
import os
import re
import sys
import time
import unittest
import zoneinfo

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_on_air import Session  # noqa: E402
from dr_api import TRACKS  # noqa: E402  (tests/fixtures, on the path through test_on_air)
from wavlet_harness import wait_for  # noqa: E402

import dbus  # noqa: E402

DASH = "\u2014"
MINUS = "\u2212"
ZONE = "Europe/Copenhagen"
SEGMENT = 1.0  # the origin's segment duration, seconds
# The player's live edge, where a tune-in starts too, lies this many segments short of the newest
# (GStreamer's HLS demuxer keeps three target durations from the playlist's end, as HLS asks).
LIVE_EDGE_SHORT = 3
# A chosen track plays from this far past DR's listed start (DR names whole seconds and its
# tracks overlap), give or take the landing's error.
INSIDE_START = 0.5
LANDING_ERROR = 1.0


def began(channel, title):
    """Where the fixture places a track's start, seconds from its anchor."""
    return next(t["playedTime"] for t in TRACKS[channel] if t["title"] == title)


class Rewind(Session):
    words = {}
    app_env = {"TZ": ZONE}

    # --- what the app shows --------------------------------------------------------------

    def opened(self, predicate, timeout=10, what="the menu"):
        """The menu as a panel shows it: opened (AboutToShow), read, closed; until predicate holds."""
        def read():
            self.app.menu_call("AboutToShow", dbus.Int32(0))
            root = self.app.menu()
            self.app.menu_call("Event", dbus.Int32(0), "closed", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
            return root if predicate(root) else None
        return wait_for(read, timeout, interval=0.3, what=what)

    def entry(self, root, title):
        """The Recently Played entry of the track, found by its text after the start time."""
        recent = root.find(self.words["recent"])
        if recent is None:
            return None
        return next((c for c in recent.items() if c.label.endswith("  " + title)), None)

    def item(self, root, prefix):
        return next((c for c in root.items() if c.label.startswith(prefix)), None)

    @staticmethod
    def enabled(node):
        return bool(node.props.get("enabled", True))

    def behind_shown(self):
        """The distance behind live in the tooltip, seconds; 0 when it shows none."""
        text = str(self.app.item_property("ToolTip")[3])
        m = re.search(r"^(\d+):(\d\d) " + re.escape(self.words["behind"]) + "$", text, re.M)
        return int(m.group(1)) * 60 + int(m.group(2)) if m else 0

    # --- where the stream really is ------------------------------------------------------

    def segment_times(self, channel):
        """{sequence: (start, duration)} in wall-clock seconds, from the origin's own files."""
        folder = os.path.join(self.desk.root, "origin", "media", channel)
        durations = {}
        with open(os.path.join(folder, "ffmpeg.m3u8")) as f:
            duration = None
            for line in f:
                if line.startswith("#EXTINF:"):
                    duration = float(line[8:].split(",")[0])
                elif line.startswith("seg_") and duration is not None:
                    durations[int(line[4:10])] = duration
        newest = max(durations)
        end = os.path.getmtime(os.path.join(folder, "seg_%06d.ts" % newest))
        times = {}
        for seq in sorted(durations, reverse=True):
            end -= durations[seq]
            times[seq] = (end, durations[seq])
        return times

    def first_segment_after(self, mark, channel, jumped):
        """The first segment fetched after the mark for which jumped(sequence) holds: a download
        already under way when the seek came is not where the seek went."""
        def first():
            for r in self.origin.requests(since=mark):
                if r["kind"] == "segment" and r["channel"] == channel and r["status"] == 200:
                    seq = int(re.search(r"seg_(\d+)\.ts", r["path"]).group(1))
                    if jumped(seq):
                        return seq
            return None
        return wait_for(first, 15, what="a segment fetched after the seek")

    def newest_segment(self, channel):
        names = glob.glob(os.path.join(self.desk.root, "origin", "media", channel, "seg_*.ts"))
        return max(int(os.path.basename(n)[4:10]) for n in names)

    # --- the test -----------------------------------------------------------------------

    def wait_playing(self):
        wait_for(lambda: self.playerctl("position") not in ("", "0.000000"), 30, what="the stream to play")

    def check_back_to_live(self, channel):
        root = self.opened(lambda r: self.enabled(self.item(r, self.words["live"])), what="Back to Live enabled")
        back = self.item(root, self.words["live"])
        self.assertTrue(self.enabled(back), back.label)
        newest = self.newest_segment(channel)
        mark = self.origin.mark()
        self.app.click(back)
        landed = self.first_segment_after(mark, channel, lambda seq: seq >= newest - 10)
        print("\nback to live (%s, %s): landed %d segments short of the newest (the live edge: %d short)"
              % (self.__class__.__name__, channel, newest - landed, LIVE_EDGE_SHORT), file=sys.stderr)
        said = "\n".join(re.findall(r"^.*gst: .*$", self.app.stderr(), re.M)[-8:])
        self.assertGreaterEqual(landed, newest - LIVE_EDGE_SHORT - 1, "within one segment of the live edge:\n" + said)
        root = self.opened(lambda r: self.item(r, self.words["live"]).label == self.words["live"],
                           what="Back to Live without a distance")
        self.assertFalse(self.enabled(self.item(root, self.words["live"])), "disabled at the live edge")
        self.assertEqual(self.behind_shown(), 0)

    def test_rewind_window(self):
        # The fixture's tracks lie around its anchor, set so that "Earlier Song" began 70 s ago:
        # inside the origin's window of at least 90 s, and listed (DR lists a track 50 s after it
        # began). "No Duration" began more than 300 s ago, before any window of the origin; the
        # programme (anchor − 1800 s) long before.
        earlier_began, old_began = began("p3", "Earlier Song"), began("p3", "No Duration")
        anchor = self.dr.control("anchor", offset=-earlier_began - 70)["anchor"]
        self.assertGreater(earlier_began - old_began, 300 - 70, "the fixture keeps No Duration out of the window")
        # DR's times name whole seconds.
        earlier_start = math.floor(anchor + earlier_began)
        self.choose("DR P3")
        self.wait_playing()
        earlier = "Earlier Song " + DASH + " Earlier Artist"
        root = self.opened(lambda r: self.entry(r, earlier) is not None and self.enabled(self.entry(r, earlier)), 40,
                           what="Recently Played with the track playable")
        items = root.items()
        self.assertTrue(items[1].is_separator)
        self.assertEqual(items[2].label, self.words["recent"], "right under the on-air line")
        clock = datetime.datetime.fromtimestamp(earlier_start, zoneinfo.ZoneInfo(ZONE)).strftime("%H:%M")
        entry = self.entry(root, earlier)
        self.assertEqual(entry.label, clock + "  " + earlier)
        self.assertTrue(self.enabled(entry))
        old = self.entry(root, "No Duration " + DASH + " Someone")
        self.assertFalse(self.enabled(old), "its start has left the window")
        recent = root.find(self.words["recent"]).items()
        self.assertTrue(recent[-2].is_separator)
        self.assertEqual(recent[-1].label, self.words["copy"])
        start = self.item(root, self.words["start"])
        self.assertFalse(self.enabled(start))
        self.assertRegex(start.label, re.escape(self.words["start"]) + r" \(.*" + MINUS + r"\d+:\d\d")
        live = self.item(root, self.words["live"])
        self.assertEqual(live.label, self.words["live"])
        self.assertFalse(self.enabled(live), "at the live edge")

        # Played from its start: one seek, the distance behind live is now − its start.
        newest = self.newest_segment("p3")
        mark = self.origin.mark()
        clicked = time.time()
        self.app.click(entry)
        expected = clicked - earlier_start
        meta = self.wait_title("Earlier Song", timeout=15)
        self.assertEqual(str(meta["xesam:album"]), "Morgenhyrderne")
        shown = wait_for(lambda: self.behind_shown() or None, 10, what="the distance in the tooltip")
        self.assertLessEqual(abs(shown - expected), 2, "shown %d s, expected %.1f s" % (shown, expected))
        root = self.opened(lambda r: self.enabled(self.item(r, self.words["live"])), what="Back to Live enabled")
        label = self.item(root, self.words["live"]).label
        m = re.fullmatch(re.escape(self.words["live"]) + r" \(" + MINUS + r"(\d+):(\d\d)\)", label)
        self.assertIsNotNone(m, label)
        self.assertLessEqual(abs(int(m.group(1)) * 60 + int(m.group(2)) - expected), 2, label)
        self.assertTrue(self.entry(root, earlier).checked)

        # Where it really landed, in broadcast time: the segment fetched first after the seek.
        landed = self.first_segment_after(mark, "p3", lambda seq: seq < newest - 20)
        seg_start, seg_duration = self.segment_times("p3")[landed]
        error = seg_start + seg_duration / 2 - earlier_start
        print("\nrewind accuracy (%s): landed in a segment made %.2f s after the track's start "
              "(±%.2f s within the segment)" % (self.__class__.__name__, error, seg_duration / 2), file=sys.stderr)
        self.assertLessEqual(abs(error - INSIDE_START), LANDING_ERROR + seg_duration / 2,
                             "\n".join(re.findall(r"^.*gst: .*$", self.app.stderr(), re.M)[-8:]))

        self.check_back_to_live("p3")

        # Another channel whose programme began 60 s ago, inside the window.
        anchor = self.dr.control("anchor", offset=1800 - 60)["anchor"]
        programme_start = math.floor(anchor - 1800)
        self.choose("DR P1")
        self.wait_playing()
        root = self.opened(lambda r: self.item(r, self.words["start"]) is not None and
                           self.enabled(self.item(r, self.words["start"])), 40, what="Play From the Start enabled")
        self.assertEqual(self.item(root, self.words["start"]).label, self.words["start"])
        clicked = time.time()
        self.app.click(self.item(root, self.words["start"]))
        expected = clicked - programme_start
        shown = wait_for(lambda: self.behind_shown() or None, 10, what="the distance in the tooltip")
        self.assertLessEqual(abs(shown - expected), 2, "shown %d s, expected %.1f s" % (shown, expected))
        self.check_back_to_live("p1")


class English(Rewind, unittest.TestCase):
    words = {"recent": "Recently Played", "copy": "Copy List", "start": "Play From the Start",
             "live": "Back to Live", "behind": "behind live"}
    app_env = {"TZ": ZONE, "LANGUAGE": "en"}


class Danish(Rewind, unittest.TestCase):
    origin_args = ("--program-date-time",)
    words = {"recent": "Spillet for nylig", "copy": "Kopiér listen", "start": "Afspil fra start",
             "live": "Tilbage til direkte", "behind": "efter direkte"}
    app_env = {"TZ": ZONE, "LANGUAGE": "da", "LANG": "C.UTF-8"}


if __name__ == "__main__":
    unittest.main(verbosity=2)
