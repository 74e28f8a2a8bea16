#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Playback end to end: the real app in a private session plays the live HLS origin of
tests/fixtures over HTTPS (its own throwaway CA), captured to a file through WAVLET_AUDIO_SINK
and told apart by tone with sox; controlled with playerctl over MPRIS on the private bus.

Guards: the lookup choosing the rewindable variant and falling back to the master playlist,
Now Playing and the remote commands on MPRIS, skips inside the rewind window, and the player
staying on air through an outage and a frozen playlist. Recovery times are printed."""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
from origin import Origin  # noqa: E402
from wavlet_harness import Desktop, playback_host, wait_for  # noqa: E402

import dbus  # noqa: E402

RATE = 16000  # the capture's samples per second, mono S16LE
TONES = {"p1": 440, "p2": 660, "p3": 880}
MPRIS = "org.mpris.MediaPlayer2.wavlet"
PLAYER = "org.mpris.MediaPlayer2.Player"


class Capture:
    """The app's audio, written as it plays (sync=true keeps it at real time)."""

    def __init__(self, path):
        self.path = path

    def sink(self):
        return ("audioconvert ! audioresample ! audio/x-raw,format=S16LE,channels=1,rate=%d ! "
                "filesink location=%s sync=true append=true buffer-mode=unbuffered" % (RATE, self.path))

    def size(self):
        try:
            return os.path.getsize(self.path)
        except FileNotFoundError:
            return 0

    def tail_stat(self, seconds=1.0):
        """sox's figures for the last seconds of audio: {'rms': .., 'freq': ..}."""
        n = int(seconds * RATE) * 2
        with open(self.path, "rb") as f:
            f.seek(max(0, self.size() - n))
            data = f.read(n)
        tail = self.path + ".tail.raw"
        with open(tail, "wb") as f:
            f.write(data)
        done = subprocess.run(["sox", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c", "1", tail,
                               "-n", "stat"], capture_output=True, text=True, timeout=20)
        os.unlink(tail)
        figures = {}
        for line in done.stderr.splitlines():
            m = re.match(r"^(RMS\s+amplitude|Rough\s+frequency):\s+(\S+)", line)
            if m:
                figures["rms" if m.group(1).startswith("RMS") else "freq"] = float(m.group(2))
        return figures

    def wait_tone(self, hz, timeout=15.0):
        def heard():
            if self.size() < RATE * 2:
                return None
            s = self.tail_stat(0.5)
            return s if s.get("rms", 0) > 0.02 and abs(s.get("freq", 0) - hz) < hz * 0.05 else None

        return wait_for(heard, timeout, interval=0.25, what="a %d Hz tone" % hz)

    def wait_flowing(self, timeout):
        """Waits until the file grows again by real-time audio; returns when it started."""
        start = time.monotonic()
        last = self.size()
        streak_from = None
        while time.monotonic() - start < timeout:
            time.sleep(0.1)
            size = self.size()
            if size > last:
                streak_from = streak_from or time.monotonic()
                # Half a second of steady growth is sound back, not a stray buffer.
                if time.monotonic() - streak_from >= 0.5:
                    return streak_from
            else:
                streak_from = None
            last = size
        raise AssertionError("no audio within %.0f s" % timeout)


class PlaybackSession:
    """One desktop, one origin, one app, shared by a test class."""

    channels = "p1,p2,p3"
    origin_args = ()

    @classmethod
    def setUpClass(cls):
        cls.desk = Desktop().__enter__()
        try:
            cls.origin = Origin.start(cls.desk.spawn, os.path.join(cls.desk.root, "origin"), cls.channels,
                                      extra=cls.origin_args)
            cls.capture = Capture(os.path.join(cls.desk.root, "capture.raw"))
            cls.app = cls.desk.start_app(env={
                "WAVLET_STREAM_HOST": cls.origin.stream_host,
                "WAVLET_CA_FILE": cls.origin.ca_file,
                "WAVLET_AUDIO_SINK": cls.capture.sink(),
                "WAVLET_VERBOSE": "1",
            })
        except BaseException:
            cls.desk.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.desk.close()

    def playerctl(self, *args, check=True):
        done = self.desk.run(["playerctl", "-p", "wavlet", *args], capture_output=True, text=True, timeout=15)
        if check and done.returncode != 0:
            raise AssertionError("playerctl %s: %s" % (" ".join(args), done.stderr))
        return done

    def mpris(self, name):
        obj = self.desk.bus.get_object(MPRIS, "/org/mpris/MediaPlayer2")
        return obj.Get(PLAYER, name, dbus_interface=dbus.PROPERTIES_IFACE)

    def position(self):
        return int(self.mpris("Position")) / 1e6

    def choose(self, title):
        root = self.app.wait_menu(lambda r: r.find(title) is not None, what="the channel " + title)
        self.app.click(root.find(title))

    def tune_in(self, title, channel):
        """Makes the channel play, without the toggle that choosing it again would be."""
        if self.playerctl("metadata", "title", check=False).stdout.strip() != title:
            self.choose(title)
        elif self.playerctl("status").stdout.strip() != "Playing":
            self.playerctl("play")
        self.capture.wait_tone(TONES[channel])

    def pipelines(self):
        """The stream addresses the player made pipelines for, from its diagnostics."""
        return re.findall(r"gst: pipeline \d+ for (\S+)", self.app.stderr())


class NothingChosen(PlaybackSession, unittest.TestCase):
    channels = "p1"

    def test_before_any_channel(self):
        self.assertEqual(self.playerctl("status").stdout.strip(), "Stopped")
        # Play with nothing chosen is the one command that fails, and says so.
        self.assertNotEqual(self.playerctl("play", check=False).returncode, 0)
        root = self.app.menu()
        self.assertFalse(any(i.checked for i in root.items()))


class MprisAndSkips(PlaybackSession, unittest.TestCase):
    # A rewind window of 40 s, so that a few skips back reach its start.
    origin_args = ("--backlog", "40", "--window", "40")

    def test_play_pause_toggle_and_metadata(self):
        self.choose("DR P1")
        self.capture.wait_tone(TONES["p1"])
        self.assertEqual(self.playerctl("metadata", "title").stdout.strip(), "DR P1")
        self.assertEqual(self.playerctl("metadata", "artist").stdout.strip(), "ZU Viviv")
        self.assertEqual(self.playerctl("status").stdout.strip(), "Playing")
        # The lookup took the rewindable variant of the master playlist.
        self.assertEqual(self.pipelines()[-1], self.origin.base("p1") + "audio_64k.m3u8")

        self.playerctl("pause")
        wait_for(lambda: self.playerctl("status").stdout.strip() == "Paused", 5, what="Paused")
        size = self.capture.size()
        time.sleep(1.0)
        self.assertLess(self.capture.size() - size, RATE * 2 * 0.3, "audio kept coming while paused")

        self.playerctl("play-pause")
        wait_for(lambda: self.playerctl("status").stdout.strip() == "Playing", 5, what="Playing")
        self.capture.wait_flowing(10)
        self.playerctl("play-pause")
        wait_for(lambda: self.playerctl("status").stdout.strip() == "Paused", 5, what="Paused again")
        self.playerctl("play")
        wait_for(lambda: self.playerctl("status").stdout.strip() == "Playing", 5, what="Playing again")
        self.capture.wait_tone(TONES["p1"])

    def test_switching_changes_the_tone(self):
        self.tune_in("DR P1", "p1")
        self.choose("DR P2")
        self.capture.wait_tone(TONES["p2"])
        self.assertEqual(self.playerctl("metadata", "title").stdout.strip(), "DR P2")

    def test_previous_and_next_move_within_the_window(self):
        self.tune_in("DR P3", "p3")
        time.sleep(1.0)

        # previous: 15 s back from where it was when the command ran.
        before, t0 = self.position(), time.monotonic()
        self.playerctl("previous")
        after, t1 = self.position(), time.monotonic()
        expected = before + (t1 - t0) - 15
        self.assertAlmostEqual(after, expected, delta=0.2 + (t1 - t0))
        time.sleep(2.0)
        moved = self.position() - after
        self.assertGreater(moved, 1.0, "it did not play on from the new position")
        # Not back at the live edge (15 s on); a landing a little past the target is allowed.
        self.assertLess(moved, 5.0)
        self.capture.wait_tone(TONES["p3"])

        # next from there: 15 s on, back at (or near) the live edge.
        before = self.position()
        self.playerctl("next")
        after = self.position()
        # 15 s on, unless the live edge (a few seconds ahead at most) comes first.
        self.assertGreater(after - before, 14.5)
        self.assertLess(after - before, 18.0)

        # next at the live edge stays at the edge: no more than the little ahead of it.
        time.sleep(1.0)
        before = self.position()
        self.playerctl("next")
        after = self.position()
        said = "\n".join(re.findall(r"^.*gst: .*$", self.app.stderr(), re.M)[-8:])
        self.assertGreaterEqual(after, before - 0.2, said)
        self.assertLess(after - before, 5.0, said)

        # previous, again and again: clamped at the window's start, never before it.
        for _ in range(4):
            before = self.position()
            self.playerctl("previous")
            after = self.position()
            self.assertGreaterEqual(after, 0.0)
            time.sleep(0.5)
        self.assertGreater(after, before - 15 + 0.1, "the last skip back was not clamped")
        self.capture.wait_flowing(10)


class MprisObject(unittest.TestCase):
    """The MPRIS object itself: its name, root properties, signals, errors and Quit."""

    def test_name_taken_root_signals_and_quit(self):
        with Desktop() as desk:
            origin = Origin.start(desk.spawn, os.path.join(desk.root, "origin"), "p1", extra=("--backlog", "20"))
            # Someone else holds the plain name: Wavlet takes its instance name.
            rival = dbus.bus.BusConnection(desk.env["DBUS_SESSION_BUS_ADDRESS"])
            rival.request_name(MPRIS)
            from dbus.mainloop.glib import DBusGMainLoop

            listener = dbus.bus.BusConnection(desk.env["DBUS_SESSION_BUS_ADDRESS"], mainloop=DBusGMainLoop())
            signals = []
            listener.add_signal_receiver(lambda *a, **k: signals.append((k["member"], a)),
                                         path="/org/mpris/MediaPlayer2", member_keyword="member")
            app = desk.start_app(env={"WAVLET_STREAM_HOST": origin.stream_host, "WAVLET_CA_FILE": origin.ca_file,
                                      "WAVLET_AUDIO_SINK": "fakesink sync=true"})
            name = "%s.instance%d" % (MPRIS, app.process.pid)
            wait_for(lambda: desk.bus.name_has_owner(name), 10, what=name)
            obj = desk.bus.get_object(name, "/org/mpris/MediaPlayer2")
            root = obj.GetAll("org.mpris.MediaPlayer2", dbus_interface=dbus.PROPERTIES_IFACE)
            self.assertEqual(root["Identity"], "Wavlet")
            self.assertEqual(root["DesktopEntry"], "dk.wavlet.Wavlet")
            self.assertTrue(root["CanQuit"])
            self.assertFalse(root["CanRaise"])
            self.assertEqual(list(root["SupportedUriSchemes"]), [])
            self.assertEqual(list(root["SupportedMimeTypes"]), [])
            player = obj.GetAll(PLAYER, dbus_interface=dbus.PROPERTIES_IFACE)
            # Nothing to play, pause or seek before a channel is chosen; controllable all the same.
            capabilities = ("CanPlay", "CanPause", "CanSeek", "CanGoNext", "CanGoPrevious")
            for flag in capabilities:
                self.assertFalse(player[flag], flag)
            self.assertTrue(player["CanControl"])
            self.assertEqual(player["PlaybackStatus"], "Stopped")
            with self.assertRaises(dbus.DBusException):
                obj.OpenUri("https://example.org/x.m3u8", dbus_interface=PLAYER)

            # Choosing a channel publishes Metadata and PlaybackStatus through PropertiesChanged.
            menu = app.wait_menu(lambda r: r.find("DR P1") is not None)
            app.click(menu.find("DR P1"))

            def changed(key):
                return [a[1][key] for m, a in signals if m == "PropertiesChanged" and key in a[1]]

            loop_until(lambda: changed("PlaybackStatus") and changed("Metadata") and changed("CanPlay"))
            for flag in capabilities:
                self.assertEqual(changed(flag), [True], flag)
                self.assertTrue(obj.Get(PLAYER, flag, dbus_interface=dbus.PROPERTIES_IFACE), flag)
            self.assertEqual(changed("PlaybackStatus")[-1], "Playing")
            metadata = changed("Metadata")[-1]
            self.assertEqual(metadata["xesam:title"], "DR P1")
            self.assertEqual(list(metadata["xesam:artist"]), ["ZU Viviv"])
            self.assertIsInstance(metadata["mpris:trackid"], dbus.ObjectPath)
            obj.Pause(dbus_interface=PLAYER)
            loop_until(lambda: changed("PlaybackStatus")[-1] == "Paused")
            # Volume is writable, clamped to 0-1, and announced.
            self.assertEqual(float(obj.Get(PLAYER, "Volume", dbus_interface=dbus.PROPERTIES_IFACE)), 1.0)
            obj.Set(PLAYER, "Volume", dbus.Double(0.25), dbus_interface=dbus.PROPERTIES_IFACE)
            loop_until(lambda: changed("Volume") == [0.25])
            obj.Set(PLAYER, "Volume", dbus.Double(-3.0), dbus_interface=dbus.PROPERTIES_IFACE)
            loop_until(lambda: changed("Volume") == [0.25, 0.0])
            # A skip announces the new position.
            obj.Previous(dbus_interface=PLAYER)
            loop_until(lambda: any(m == "Seeked" for m, _ in signals))

            obj.Quit(dbus_interface="org.mpris.MediaPlayer2")
            app.process.wait(10)
            self.assertEqual(app.process.returncode, 0)


def loop_until(predicate, timeout=10.0):
    """Runs the GLib loop (dbus-python delivers signals there) until the predicate holds."""
    from gi.repository import GLib

    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for D-Bus signals")


class StayingOnAir(PlaybackSession, unittest.TestCase):
    channels = "p1"

    def test_3_outage_of_ten_seconds(self):
        self.tune_in("DR P1", "p1")
        self.origin.control("fail", mode="stop", **{"for": 10})
        back = time.monotonic() + 10
        time.sleep(10.5)
        code = self.app.process.poll()
        self.assertIsNone(code, "wavlet ended during the outage: " + self.app.stderr()[-2000:])
        flowing = self.capture.wait_flowing(40)
        print("\nrecovery after a 10 s outage: %.1f s after the origin came back" % (flowing - back))
        self.capture.wait_tone(TONES["p1"])
        self.assertEqual(self.playerctl("status").stdout.strip(), "Playing")

    def test_1_frozen_playlist(self):
        self.tune_in("DR P1", "p1")
        self.origin.control("fail", mode="freeze", **{"for": 12})
        moving = time.monotonic() + 12
        time.sleep(12.2)
        flowing = self.capture.wait_flowing(40)
        print("\nrecovery after a 12 s frozen playlist: %.1f s after it moved again" % (flowing - moving))
        self.capture.wait_tone(TONES["p1"])

    def test_2_segments_answering_404(self):
        self.tune_in("DR P1", "p1")
        mark = self.origin.mark()
        self.origin.control("fail", mode="404", what="segment", **{"for": 20})
        time.sleep(20)
        failed = [r for r in self.origin.requests(mark) if r["status"] == 404]
        rate = len(failed) / 20.0
        print("\nrequests answered 404 during a 20 s burst: %d (%.2f/s)" % (len(failed), rate))
        # GStreamer alone asks ~50 times a second; Wavlet backs off.
        self.assertLess(rate, 3.0)
        self.capture.wait_tone(TONES["p1"], timeout=30)

    def test_4_a_crash_in_playback_costs_a_moment_not_the_app(self):
        self.tune_in("DR P1", "p1")
        host = playback_host(self.app.process.pid)
        self.assertIsNotNone(host, "no playback host process")
        os.kill(host, signal.SIGSEGV)
        crashed = time.monotonic()
        flowing = self.capture.wait_flowing(20)
        print("\nsound back %.1f s after the playback host crashed" % (flowing - crashed))
        self.capture.wait_tone(TONES["p1"])
        self.assertIsNone(self.app.process.poll(), "wavlet ended with its playback host")
        self.assertNotEqual(playback_host(self.app.process.pid), host)
        self.assertEqual(self.playerctl("status").stdout.strip(), "Playing")
        self.assertEqual(self.playerctl("metadata", "title").stdout.strip(), "DR P1")


if __name__ == "__main__":
    unittest.main(verbosity=2)
