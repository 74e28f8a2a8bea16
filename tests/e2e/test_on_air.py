#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What is on air, end to end: the real app plays the HLS origin of tests/fixtures while
WAVLET_DR_API points at the fake of DR's radio data (tests/fixtures/dr_api.py, same throwaway CA).

Guards: out of the box (no key set, DR's own track-list key rule and listing delay) the track heard
on P3, P6, P8, P4 København and P2 in MPRIS, tooltip and menu line, P2's composer, logos only as
small PNG or JPEG; the track heard and the programme in MPRIS, the earlier track after skipping
back 60 s, no request while paused, the menu's first line and the clipboard, a notification on a
new track only when switched on, DR failing one channel's track list for a few seconds while
another channel's line still comes, and a service that refuses us (401) leaving the channel's
own Now Playing and the sound alone."""

import json
import os
import re
import subprocess
import sys
import time
import unittest
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
from origin import Origin  # noqa: E402
from wavlet_harness import Desktop, read_line, wait_for  # noqa: E402

import dbus  # noqa: E402

MPRIS = "org.mpris.MediaPlayer2.wavlet"
PLAYER = "org.mpris.MediaPlayer2.Player"
DASH = "\u2014"


class FakeDr:
    def __init__(self, desk, origin, extra=()):
        process = desk.spawn(["/usr/bin/python3", os.path.join(HERE, "..", "fixtures", "dr_api.py"),
                              "--tls-dir", os.path.join(desk.root, "origin"), "--stream-host", origin.stream_host,
                              *extra], stdout=subprocess.PIPE)
        self.status = json.loads(read_line(process.stdout, 20, "the fake DR API"))
        self.env = {"WAVLET_DR_API": self.status["api"], "WAVLET_DR_IMAGES": self.status["images"]}

    def control(self, path, **query):
        url = "http://127.0.0.1:%d/%s?%s" % (self.status["control_port"], path, urllib.parse.urlencode(query))
        with urllib.request.urlopen(url, timeout=10) as answer:
            return json.load(answer)

    def requests(self, since=0):
        return self.control("log", since=since)["requests"]


class Session:
    dr_args = ()
    app_env = {}
    channels = "p1,p2,p3"
    origin_args = ()

    @classmethod
    def setUpClass(cls):
        cls.desk = Desktop().__enter__()
        try:
            cls.origin = Origin.start(cls.desk.spawn, os.path.join(cls.desk.root, "origin"), cls.channels,
                                      cls.origin_args)
            cls.dr = FakeDr(cls.desk, cls.origin, cls.dr_args)
            cls.app = cls.desk.start_app(env=dict({
                "WAVLET_STREAM_HOST": cls.origin.stream_host,
                "WAVLET_CA_FILE": cls.origin.ca_file,
                "WAVLET_VERBOSE": "1",
                # In real time, as a sound card plays: positions and the live edge keep pace.
                "WAVLET_AUDIO_SINK": "audioconvert ! fakesink sync=true",
            }, **cls.dr.env, **cls.app_env))
        except BaseException:
            cls.desk.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.desk.close()

    def playerctl(self, *args):
        done = self.desk.run(["playerctl", "-p", "wavlet", *args], capture_output=True, text=True, timeout=15)
        return done.stdout.strip()

    def metadata(self):
        obj = self.desk.bus.get_object(MPRIS, "/org/mpris/MediaPlayer2")
        return obj.Get(PLAYER, "Metadata", dbus_interface=dbus.PROPERTIES_IFACE)

    def wait_title(self, title, timeout=40):
        return wait_for(lambda: self.metadata() if str(self.metadata().get("xesam:title", "")) == title else None,
                        timeout, interval=0.2, what="the title %r (now %r)" % (title, self.playerctl(
                            "metadata", "title")))

    def choose(self, label):
        root = self.app.wait_menu(lambda r: r.find(label) is not None, what=label)
        self.app.click(root.find(label))

    def segments_fetched(self):
        return sum(1 for r in self.origin.requests() if r["kind"] == "segment")


class OnAir(Session, unittest.TestCase):
    dr_args = ("--require-key", "k3y")
    app_env = {"WAVLET_DR_API_KEY": "k3y"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Read before any test chooses a channel.
        cls.asked_before_any_channel = cls.dr.requests()

    def setUp(self):
        # Each test starts from DR P3 playing at the live edge, whatever ran before it.
        if not self.app.wait_menu(lambda r: r.find("DR P3") is not None).find("DR P3").checked:
            self.choose("DR P3")
        elif self.playerctl("status") != "Playing":
            self.playerctl("play")
        wait_for(lambda: self.playerctl("status") == "Playing", 30, what="DR P3 playing")
        # Back to Live, when a test before left the player behind: it goes to the edge the player
        # finds, where skips forward stop at the window the app last heard of.
        self.app.menu_call("AboutToShow", dbus.Int32(0))
        back = next((c for c in self.app.menu().items() if c.label.startswith("Back to Live")), None)
        self.app.menu_call("Event", dbus.Int32(0), "closed", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
        if back is not None and back.props.get("enabled", True):
            self.app.click(back)
        self.wait_title("Now Song")

    def test_track_programme_and_logo(self):
        self.assertEqual(self.asked_before_any_channel, [], "nothing is asked before a channel plays")
        meta = self.wait_title("Now Song")
        wait_for(lambda: self.playerctl("position") not in ("", "0.000000"), 30, what="the stream to play")
        self.assertEqual([str(a) for a in meta["xesam:artist"]], ["Now Artist"])
        self.assertEqual(str(meta["xesam:album"]), "Morgenhyrderne")
        art = wait_for(lambda: str(self.metadata().get("mpris:artUrl", "")), 20, what="the logo")
        self.assertTrue(art.startswith("file://" + self.desk.root), art)
        path = art[len("file://"):]
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", "DR's JPEG, kept as a PNG")
        self.assertTrue(os.path.exists(os.path.join(self.desk.root, "home/.cache/wavlet/dr-channels.json")))
        requests = self.dr.requests()
        self.assertTrue(all(r["key"] == "k3y" and r["accept"] == "application/json"
                            for r in requests if "/radio/v5/" in r["path"]), requests)
        self.assertEqual(sum(1 for r in requests if r["path"].endswith("/channels")), 1)

    def test_menu_line_and_clipboard(self):
        line = "Now Song " + DASH + " Now Artist"
        root = self.app.wait_menu(lambda r: r.items()[0].label == line, what="the on-air line")
        items = root.items()
        self.assertTrue(items[1].is_separator)
        self.assertEqual(items[2].label, "Recently Played", "the listening section follows the line")
        self.assertIn("DR P1", [i.label for i in items], "then the channel menu, unchanged")
        self.app.click(items[0])
        copied = wait_for(lambda: self.desk.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                                                text=True, timeout=5).stdout, 5, what="the clipboard")
        self.assertEqual(copied, line)
        tip = wait_for(lambda: str(self.app.item_property("ToolTip")[3]), 5, what="the tooltip")
        self.assertEqual(tip, "DR P3\nMorgenhyrderne\n" + line)

    def test_notification_only_when_switched_on_and_skips_back(self):
        notifications = self.desk.start_notification_server()
        toggle = self.app.menu().find("Track Notifications")
        self.assertIsNotNone(toggle)
        self.assertFalse(toggle.checked)
        self.app.click(toggle)
        wait_for(lambda: self.app.menu().find("Track Notifications").checked, 5, what="the switch on")
        self.assertEqual(self.desk.settings().get("trackNotifications"), [True])
        self.assertEqual(notifications(), [], "switching on repeats nothing")

        # The fixture's tracks are set around its anchor: renewed at the app's next track request,
        # "Now Song" has begun 55 s before (listed 50 s after its start) and "Earlier Song" ended
        # 2 s before it.
        mark = len(self.dr.requests())
        self.dr.control("anchor", at="next-tracks")
        wait_for(lambda: any("/indexpoints/" in r["path"] for r in self.dr.requests(since=mark)), 40,
                 what="the tracks asked for again")
        time.sleep(0.5)
        self.assertEqual(str(self.metadata()["xesam:title"]), "Now Song")
        # 75 s back: the track before, though the anchor is up to 18 s old by the last skip on a
        # busy machine ("Earlier Song" ends 57 s before it, "Now Song" began 55 s before).
        for _ in range(5):
            self.playerctl("previous")
            time.sleep(0.3)
        meta = self.wait_title("Earlier Song", timeout=15)
        self.assertEqual(str(meta["xesam:album"]), "Morgenhyrderne")
        shown = wait_for(notifications, 10, what="a notification")
        self.assertEqual(shown[-1]["summary"], "Earlier Song")
        self.assertEqual(shown[-1]["body"], "Earlier Artist")
        self.assertEqual(shown[-1]["hints"].get("suppress-sound"), "1")

        for _ in range(5):  # back to the live edge: the next notification replaces the last
            self.playerctl("next")
            time.sleep(0.3)
        self.wait_title("Now Song", timeout=15)
        shown = wait_for(lambda: notifications() if len(notifications()) >= 2 else None, 10, what="a second one")
        self.assertEqual([n["summary"] for n in shown], ["Earlier Song", "Now Song"])
        self.assertEqual(shown[1]["id"], shown[0]["id"])

    def test_one_channel_failing_leaves_the_others_their_tracks(self):
        # DR fails P2's track lists for a few seconds: P2 waits for its own, P1's line comes.
        self.dr.control("fail", channel="p2", **{"for": 6})
        mark = len(self.dr.requests())
        self.choose("DR P2")
        wait_for(lambda: any("/indexpoints/" in r["path"] and r["status"] == 503
                             for r in self.dr.requests(since=mark)), 20, what="P2's track list failing")
        self.choose("DR P1")
        self.wait_title("Now Song", timeout=30)
        line = "Now Song " + DASH + " Now Artist"
        self.app.wait_menu(lambda r: r.items()[0].label == line, what="P1's on-air line " + line)

    def test_no_request_while_paused(self):
        self.playerctl("pause")
        wait_for(lambda: self.playerctl("status") == "Paused", 5, what="Paused")
        time.sleep(1)
        mark = len(self.dr.requests())
        time.sleep(20)
        self.assertEqual(self.dr.requests(since=mark), [])
        self.playerctl("play")
        wait_for(lambda: self.playerctl("status") == "Playing", 5, what="Playing")


class OutOfTheBox(Session, unittest.TestCase):
    # No key set: the app sends DR's public one. The fake answers track lists 401 without it and
    # lists a track 50 s after it began, as DR does.
    channels = "p2,p3,p6,p8,p4kobenhavn"

    def heard(self, label, programme, title, artist, began, listed_late=False):
        """Chooses the channel and waits for the track at the listening moment everywhere; it
        began `began` seconds from the fixture's anchor, which is set at the channel's first list."""
        self.dr.control("anchor", at="next-tracks")
        mark = len(self.dr.requests())
        self.choose(label)
        if listed_late:
            # The first list has only the track before, which ended 2 s before the one on now
            # began: the programme shows until the next list, 30 s later.
            wait_for(lambda: any("/indexpoints/" in r["path"] and r["status"] == 200
                                 for r in self.dr.requests(since=mark)), 30, what="the first track list")
            time.sleep(1)
            self.assertEqual(str(self.metadata()["xesam:title"]), programme)
        # Listing delay (50 s) plus one poll (30 s) after the track began, and some slack.
        anchor = self.dr.control("status")["anchor"]
        meta = self.wait_title(title, timeout=max(5, anchor + began + 50 + 30 + 10 - time.time()))
        self.assertEqual([str(a) for a in meta["xesam:artist"]], [artist])
        # The schedule and the track list are separate answers; the track may come first.
        meta = wait_for(lambda: self.metadata() if str(self.metadata().get("xesam:album", "")) == programme else None,
                        10, interval=0.2, what="the programme %r as album" % programme)
        line = title + " " + DASH + " " + artist
        self.app.wait_menu(lambda r: r.items()[0].label == line, what="the on-air line " + line)
        tip = wait_for(lambda: str(self.app.item_property("ToolTip")[3]) if line in str(
            self.app.item_property("ToolTip")[3]) else None, 5, what="the tooltip")
        self.assertEqual(tip, label + "\n" + programme + "\n" + line)
        return meta

    def test_tracks_heard_on_five_channels_without_a_key(self):
        self.heard("DR P3", "Morgenhyrderne", "Now Song", "Now Artist", -55)
        art = wait_for(lambda: str(self.metadata().get("mpris:artUrl", "")), 20, what="P3's JPEG logo")
        self.assertTrue(art.startswith("file://"), art)

        self.heard("DR P6", "P6 Beat", "Mørke skyer", "Lune", -48, listed_late=True)
        self.heard("DR P8", "P8 Jazz", "Blå time", "Trio Vest feat. Ane Holm", -130)
        meta = self.heard("DR P4 København", "Go' morgen København", "Sommer i byen", "Havnens Kor", -200)
        self.assertEqual(str(meta.get("mpris:artUrl", "")), "", "P4 København's logo is refused")
        self.heard("DR P2", "P2 Klassisk", "Symfoni nr. 4 - Allegro", "Carl Nielsen", -90)

        requests = self.dr.requests()
        self.assertEqual([r for r in requests if r["status"] == 401], [], "no track list refused")
        lists = [r for r in requests if "/indexpoints/" in r["path"]]
        self.assertTrue(lists)
        self.assertTrue(all(r["key"] == "6Wkh8s98Afx1ZAaTT4FuWODTmvWGDPpR" for r in lists), lists)
        self.assertTrue(all(r["key"] is None for r in requests if r["path"].startswith("/drlyd/")),
                        "the key goes to the API alone")
        # P6's logo is an SVG, P4's a PNG of 5000x5000 pixels: neither decoded, neither shown.
        # (wavlet-draw decodes them and says why; the app says which.)
        for told in (r"dr: no logo from \S+7e57a11ce000000000000006",
                     r"dr: no logo from \S+7e57a11ce000000000000004",
                     r"wavlet\.draw: the logo is not a PNG or JPEG image",
                     r"wavlet\.draw: the logo is 5000x5000 pixels, larger than 1024x1024"):
            wait_for(lambda: re.search(told, self.app.stderr()), 20, what=told)
        logos = os.listdir(os.path.join(self.desk.root, "home/.cache/wavlet/logos"))
        self.assertEqual(sorted(logos), sorted("urn_dr_radio_image_7e57a11ce0000000000%05x.png" % n for n in (3, 8)))


class Refused(Session, unittest.TestCase):
    # A key the service does not take: every request is answered 401.
    dr_args = ("--require-key", "k3y")

    def test_401_leaves_now_playing_and_the_sound_as_they_were(self):
        self.choose("DR P3")
        wait_for(lambda: any(r["path"].endswith("/channels") for r in self.dr.requests()), 20, what="a request")
        before = self.segments_fetched()
        time.sleep(5)
        wait_for(lambda: self.segments_fetched() > before, 20, what="the stream to play on")
        meta = self.metadata()
        self.assertEqual(str(meta["xesam:title"]), "DR P3")
        self.assertEqual([str(a) for a in meta["xesam:artist"]], ["ZU Viviv"])
        self.assertEqual(self.playerctl("status"), "Playing")
        self.assertEqual(self.app.menu().items()[0].label, "DR P1", "no line above the menu")
        # Failed once: not asked again within the next seconds.
        count = len(self.dr.requests())
        time.sleep(3)
        self.assertEqual(len(self.dr.requests()), count)
        told = re.findall(r"dr: .* answered 401: DR refuses the key sent; the key is the setting drApiKey",
                          self.app.stderr())
        self.assertEqual(len(told), 1, "told once in --verbose")


class Moved(Session, unittest.TestCase):
    def test_channel_whose_address_is_gone_plays_from_where_dr_lists_it(self):
        # P2's built-in address answers 404; DR lists it on another host of the stream domain.
        self.origin.control("master", style="moved", channel="p2")
        new = "https://moved.radio.localhost:%d/hls/live/2118698/p2/masterab.m3u8" % self.origin.port
        self.dr.control("move", channel="p2", to=new)
        mark = self.origin.mark()
        self.choose("DR P2")
        pipelines = wait_for(lambda: re.findall(r"gst: pipeline \d+ for (\S+)", self.app.stderr()), 30,
                             what="a pipeline")
        self.assertEqual(pipelines[-1], self.origin.base("p2") + "audio_64k.m3u8")
        masters = [(r["host"], r["status"]) for r in self.origin.requests(since=mark) if r["kind"] == "master"]
        self.assertEqual(masters[0], ("live.radio.localhost", 404), "the built-in address is tried first")
        self.assertIn(("moved.radio.localhost", 200), masters)
        with open(os.path.join(self.desk.root, "home/.cache/wavlet/moved-streams.json")) as f:
            self.assertEqual(json.load(f), {"p2": new})
        before = self.segments_fetched()
        wait_for(lambda: self.segments_fetched() > before + 2, 20, what="the stream to play")


if __name__ == "__main__":
    unittest.main(verbosity=2)
