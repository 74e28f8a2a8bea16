#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Everyday listening end to end: the real app in a private session playing the HLS origin of
tests/fixtures, its sound captured at the test sink.

Guards: the volume from playerctl reaching the sound on the cubic scale without a new stream,
kept in the settings and over a restart, and shown in the Volume submenu; the sleep timer fading
then pausing (its clock sped up by WAVLET_TIME_SCALE) and a pause by the listener cancelling it;
the last channel played at start only when the option is on; the keep-awake inhibitor taken from
a portal on the private bus and let go on pause and when the app is killed."""

import array
import math
import os
import signal
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
from origin import Origin  # noqa: E402
from test_playback import RATE, TONES, Capture  # noqa: E402
from wavlet_harness import Desktop, playback_host, wait_for  # noqa: E402

import dbus  # noqa: E402

MPRIS = "org.mpris.MediaPlayer2.wavlet"
PLAYER = "org.mpris.MediaPlayer2.Player"
TIME_SCALE = 100  # a 15 minute sleep timer lasts 9 s


def window_rms(samples):
    return math.sqrt(sum(s * s for s in samples) / len(samples)) / 32768 if samples else 0.0


class Session:
    """A desktop, an origin and a way to (re)start the app in it."""

    def __init__(self, test, channels="p1,p2", env=None):
        self.desk = Desktop().__enter__()
        test.addCleanup(self.desk.close)
        self.origin = Origin.start(self.desk.spawn, os.path.join(self.desk.root, "origin"), channels)
        self.capture = Capture(os.path.join(self.desk.root, "capture.raw"))
        self.env = {
            "WAVLET_STREAM_HOST": self.origin.stream_host,
            "WAVLET_CA_FILE": self.origin.ca_file,
            "WAVLET_AUDIO_SINK": self.capture.sink(),
            "WAVLET_VERBOSE": "1",
            **(env or {}),
        }
        self.app = None

    def start(self):
        if self.app:
            self.app.stop()
        self.app = self.desk.start_app(env=self.env)
        wait_for(lambda: self.desk.bus.name_has_owner(MPRIS), 10, what="the MPRIS name")
        return self.app

    def playerctl(self, *args):
        done = self.desk.run(["playerctl", "-p", "wavlet", *args], capture_output=True, text=True, timeout=15)
        if done.returncode != 0:
            raise AssertionError("playerctl %s: %s" % (" ".join(args), done.stderr))
        return done.stdout.strip()

    def status(self):
        return self.playerctl("status")

    def mpris(self, name):
        obj = self.desk.bus.get_object(MPRIS, "/org/mpris/MediaPlayer2")
        return obj.Get(PLAYER, name, dbus_interface=dbus.PROPERTIES_IFACE)

    def click(self, label):
        root = self.app.wait_menu(lambda r: r.find(label) is not None, what=label)
        self.app.click(root.find(label))

    def item(self, label):
        return self.app.menu().find(label)

    def submenu_labelled(self, prefix):
        """The top-level submenu whose label starts with prefix."""
        for node in self.app.menu().items():
            if node.label.startswith(prefix):
                return node
        raise AssertionError("no menu item starting with %r" % prefix)

    def rms(self, seconds=0.5):
        return self.capture.tail_stat(seconds).get("rms", 0.0)

    def tail_samples(self, seconds):
        n = int(seconds * RATE) * 2
        with open(self.capture.path, "rb") as f:
            f.seek(max(0, self.capture.size() - n))
            data = f.read(n)
        samples = array.array("h")
        samples.frombytes(data[: len(data) // 2 * 2])
        return samples

    def pipelines(self):
        return self.app.stderr().count("gst: pipeline ")


class Volume(unittest.TestCase):
    def test_volume_from_playerctl_reaches_the_sound_the_settings_and_the_menu(self):
        s = Session(self)
        s.start()
        s.click("DR P1")
        s.capture.wait_tone(TONES["p1"])
        time.sleep(1.0)
        full = s.rms(1.0)
        self.assertGreater(full, 0.02)
        mark = s.origin.mark()
        pipelines = s.pipelines()

        s.playerctl("volume", "0.3")
        wait_for(lambda: (s.desk.settings() or {}).get("volume") == 0.3, 5, what="the volume in the settings")
        time.sleep(1.5)  # what the sink held at the old level is written by now
        quiet = s.rms(0.5)
        # The cubic scale: 0.3 of the way up is 0.3³ of the amplitude.
        expected = 0.3 ** 3
        self.assertAlmostEqual(quiet / full, expected, delta=expected * 0.1,
                               msg="level %.5f against %.5f at full volume" % (quiet, full))
        self.assertAlmostEqual(float(s.mpris("Volume")), 0.3, places=6)
        self.assertEqual(s.submenu_labelled("Volume").label, "Volume: 30 %")
        self.assertFalse(any(i.checked for i in s.submenu_labelled("Volume").items()))

        s.click("50 %")
        wait_for(lambda: s.item("50 %").checked, 5, what="50 % checked")
        self.assertEqual(s.submenu_labelled("Volume").label, "Volume")
        self.assertAlmostEqual(float(s.mpris("Volume")), 0.5, places=6)
        # Out of range from the desktop: clamped.
        s.playerctl("volume", "1.7")
        wait_for(lambda: s.item("100 %").checked, 5, what="100 % checked")

        # Never a new stream: no playlist asked for again, no new pipeline.
        self.assertEqual([r["path"] for r in s.origin.requests(mark) if r["path"].endswith("masterab.m3u8")], [])
        self.assertEqual(s.pipelines(), pipelines)

        # A new playback host (after a crash) gets the volume too.
        s.playerctl("volume", "0.3")
        wait_for(lambda: (s.desk.settings() or {}).get("volume") == 0.3, 5, what="the volume in the settings")
        host = playback_host(s.app.process.pid)
        os.kill(host, signal.SIGSEGV)
        wait_for(lambda: playback_host(s.app.process.pid) not in (None, host), 10, what="a new playback host")
        s.capture.wait_flowing(20)
        time.sleep(1.5)
        self.assertAlmostEqual(s.rms(0.5) / full, expected, delta=expected * 0.1)

        s.start()
        self.assertAlmostEqual(float(s.mpris("Volume")), 0.3, places=6)
        self.assertEqual(s.submenu_labelled("Volume").label, "Volume: 30 %")


class SleepTimer(unittest.TestCase):
    def test_fades_then_pauses_restores_the_volume_and_a_pause_cancels_it(self):
        s = Session(self, channels="p1", env={"WAVLET_TIME_SCALE": str(TIME_SCALE)})
        s.start()
        s.click("DR P1")
        s.capture.wait_tone(TONES["p1"])
        time.sleep(0.5)
        full = s.rms(0.5)

        started = time.monotonic()
        s.click("15 Minutes")
        wait_for(lambda: s.submenu_labelled("Sleep Timer").label.endswith("min left"), 5, what="minutes left")
        wait_for(lambda: s.status() == "Paused", 20, interval=0.1, what="the timer's pause")
        took = time.monotonic() - started
        self.assertGreater(took, 15 * 60 / TIME_SCALE * 0.8, "paused too early")
        self.assertAlmostEqual(float(s.mpris("Volume")), 1.0, places=6)
        self.assertEqual(s.submenu_labelled("Sleep Timer").label, "Sleep Timer")
        self.assertTrue(s.item("Off").checked)
        # Faded: the last of the sound before the pause is far below the level it played at.
        time.sleep(0.5)
        tail = s.tail_samples(0.6)
        window = RATE // 20
        levels = [window_rms(tail[i:i + window]) for i in range(0, len(tail) - window + 1, window)]
        self.assertLess(min(levels), full * 0.3, "no fade before the pause: %s" % levels)

        # The listener pauses: the timer is gone, and playing on is not cut short.
        s.playerctl("play")
        wait_for(lambda: s.status() == "Playing", 5, what="Playing")
        s.click("15 Minutes")
        time.sleep(2)
        s.playerctl("pause")
        wait_for(lambda: s.item("Off").checked, 5, what="the timer off")
        s.playerctl("play")
        time.sleep(15 * 60 / TIME_SCALE + 2)
        self.assertEqual(s.status(), "Playing")
        self.assertGreater(s.rms(0.5), full * 0.8)


class LastChannel(unittest.TestCase):
    def test_played_at_start_only_with_the_option_on(self):
        s = Session(self)
        s.start()
        s.click("Play the Last Channel at Start")
        wait_for(lambda: s.item("Play the Last Channel at Start").checked, 5, what="the option on")
        s.click("DR P2")
        s.capture.wait_tone(TONES["p2"])
        self.assertEqual(s.desk.settings()["lastChannel"], "p2")
        self.assertTrue(s.desk.settings()["playLastChannelAtStart"])

        s.start()
        s.capture.wait_tone(TONES["p2"])
        self.assertEqual(s.status(), "Playing")
        self.assertEqual(s.playerctl("metadata", "title"), "DR P2")
        self.assertTrue(s.item("DR P2").checked)

        s.click("Play the Last Channel at Start")
        wait_for(lambda: not s.item("Play the Last Channel at Start").checked, 5, what="the option off")
        s.start()
        time.sleep(2)
        self.assertEqual(s.status(), "Stopped")
        self.assertFalse(s.item("DR P2").checked)


class KeepAwake(unittest.TestCase):
    def test_portal_inhibits_while_playing_and_lets_go_on_pause_and_on_kill(self):
        s = Session(self, channels="p1")
        events = s.desk.start_inhibit_portal()
        s.start()
        time.sleep(1)
        self.assertEqual(events(), [], "inhibited before anything played")

        s.click("DR P1")
        first = wait_for(lambda: [e for e in events() if e["event"] == "inhibit"], 10, what="Inhibit")[0]
        self.assertEqual(first["flags"], 4, "suspend")
        s.capture.wait_tone(TONES["p1"])

        s.playerctl("pause")
        wait_for(lambda: {"event": "close", "handle": first["handle"]} in events(), 5, what="the request closed")

        s.playerctl("play")
        wait_for(lambda: len([e for e in events() if e["event"] == "inhibit"]) == 2, 5, what="Inhibit again")
        second = [e for e in events() if e["event"] == "inhibit"][-1]
        os.kill(s.app.process.pid, signal.SIGKILL)
        s.app.process.wait(5)
        wait_for(lambda: {"event": "gone", "handle": second["handle"]} in events(), 5, what="the request gone")

        # Switched off, nothing is asked for while playing.
        s.start()
        s.click("Keep the Computer Awake While Playing")
        wait_for(lambda: not s.item("Keep the Computer Awake While Playing").checked, 5, what="the option off")
        before = len(events())
        s.click("DR P1")
        s.capture.wait_tone(TONES["p1"])
        self.assertEqual(len(events()), before)
        self.assertFalse(s.desk.settings()["keepAwake"])

    def test_without_a_portal_logind_holds_the_lock_until_pause_or_kill(self):
        s = Session(self, channels="p1")
        events = s.desk.start_fake_logind()
        s.start()
        s.click("DR P1")
        first = wait_for(lambda: [e for e in events() if e["event"] == "inhibit"], 10, what="Inhibit")[0]
        self.assertEqual((first["what"], first["mode"]), ("sleep", "block"))
        s.capture.wait_tone(TONES["p1"])
        self.assertNotIn({"event": "released", "lock": first["lock"]}, events(), "let go while playing")

        s.playerctl("pause")
        wait_for(lambda: {"event": "released", "lock": first["lock"]} in events(), 5, what="the lock released")
        s.playerctl("play")
        wait_for(lambda: len([e for e in events() if e["event"] == "inhibit"]) == 2, 5, what="Inhibit again")
        os.kill(s.app.process.pid, signal.SIGKILL)
        s.app.process.wait(5)
        wait_for(lambda: {"event": "released", "lock": 2} in events(), 5, what="the lock gone with the app")


if __name__ == "__main__":
    unittest.main(verbosity=2)
