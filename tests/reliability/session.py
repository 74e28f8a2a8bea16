# SPDX-License-Identifier: GPL-3.0-or-later
"""A private desktop (tests/e2e/wavlet_harness.py), the live HLS origin (tests/fixtures) and the
real app, with the app's audio sent to a UDP socket of ours, for the outage and stress runs.

Audio: WAVLET_AUDIO_SINK makes every pipeline convert to 8 kHz mono S16LE and send each buffer
to 127.0.0.1 from its own socket, in real time (sync=true). The probe keeps, per datagram, the
time, the sending port (one per pipeline), its loudness and its zero crossings: so it tells when
sound flows, at which tone, and how many pipelines are sounding at once. A pipeline being torn
down is muted first, so it sends silence, which does not count as sound.

Run with Debian's /usr/bin/python3 (python3-dbus)."""

import array
import math
import os
import re
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
from origin import Origin  # noqa: E402
from wavlet_harness import Desktop, playback_host, wait_for  # noqa: E402

import dbus  # noqa: E402

RATE = 8000
TONES = {"p1": 440, "p2": 660, "p3": 880}
TITLES = {"p1": "DR P1", "p2": "DR P2", "p3": "DR P3"}
MPRIS = "org.mpris.MediaPlayer2.wavlet"
PLAYER = "org.mpris.MediaPlayer2.Player"
# RMS of a datagram, full scale 1.0, above which it counts as sound (the origin's tones are ~0.35).
AUDIBLE = 0.02


class AudioProbe:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.packets = []  # (t, source port, samples, rms, zero crossings)
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def sink(self):
        return ("audioconvert ! audioresample ! audio/x-raw,format=S16LE,channels=1,rate=%d ! "
                "udpsink host=127.0.0.1 port=%d sync=true" % (RATE, self.port))

    def close(self):
        self.running = False
        self.thread.join(2)
        self.sock.close()

    def _run(self):
        while self.running:
            try:
                data, (_, port) = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            now = time.monotonic()
            samples = array.array("h")
            samples.frombytes(data[: len(data) - len(data) % 2])
            n = len(samples)
            if n == 0:
                continue
            rms = math.sqrt(sum(s * s for s in samples) / n) / 32768.0
            crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
            with self.lock:
                self.packets.append((now, port, n, rms, crossings))

    def window(self, start, end=None):
        end = end if end is not None else time.monotonic()
        with self.lock:
            return [p for p in self.packets if start <= p[0] <= end]

    def sounding(self, start, end=None):
        return [p for p in self.window(start, end) if p[3] > AUDIBLE]

    def tone(self, seconds=1.0):
        """(Hz, rms) of the sound of the last seconds; (0, 0) when silent."""
        loud = self.sounding(time.monotonic() - seconds)
        samples = sum(p[2] for p in loud)
        if not samples:
            return 0.0, 0.0
        hz = sum(p[4] for p in loud) / 2.0 / (samples / RATE)
        return hz, max(p[3] for p in loud)

    def sources(self, seconds=1.0):
        """The pipelines (sending ports) that sounded in the last seconds."""
        return {p[1] for p in self.sounding(time.monotonic() - seconds)}

    def steady_since(self, start, hold=5.0, gap=0.3, timeout=60.0):
        """The time from which sound has flowed without a gap longer than `gap` for `hold`
        seconds, looking from `start` on (a run already going at `start` counts from where it
        began); raises AssertionError after `timeout`."""
        deadline = time.monotonic() + timeout
        while True:
            now = time.monotonic()
            loud = [p[0] for p in self.sounding(start - 30, now)]
            run_from = None
            last = None
            for t in loud:
                if last is None or t - last > gap:
                    run_from = t
                last = t
            if run_from is not None and now - last <= gap and now - run_from >= hold:
                return run_from
            if now > deadline:
                raise AssertionError("no steady sound within %.0f s" % timeout)
            time.sleep(0.1)

    def longest_silence(self, start, end):
        """The longest stretch without sound inside [start, end], seconds."""
        times = [start] + [p[0] for p in self.sounding(start, end)] + [end]
        return max(b - a for a, b in zip(times, times[1:]))


class Session:
    """Xvfb, a private bus, the origin and the app; everything ends with close()."""

    def __init__(self, channels="p1,p2", origin_args=(), env=None, ca=True, start=True):
        self.desk = Desktop()
        self.desk.__enter__()
        self.probe = None
        try:
            self.origin = Origin.start(self.desk.spawn, os.path.join(self.desk.root, "origin"), channels,
                                       extra=origin_args)
            self.probe = AudioProbe()
            self.app = None
            if start:
                self.start_app(env, ca)
        except BaseException:
            self.close()
            raise

    def start_app(self, env=None, ca=True):
        if self.app is not None:
            self.app.stop()
        full = {
            "WAVLET_STREAM_HOST": self.origin.stream_host,
            "WAVLET_AUDIO_SINK": self.probe.sink(),
            "WAVLET_VERBOSE": "1",
        }
        if ca:
            full["WAVLET_CA_FILE"] = self.origin.ca_file
        full.update(env or {})
        self.app = self.desk.start_app(env=full, wait=self.desk.with_watcher)
        wait_for(lambda: self._has_player(), 15, what="the MPRIS player")
        return self.app

    def _has_player(self):
        try:
            self.mpris("PlaybackStatus")
            return True
        except dbus.DBusException:
            return False

    def close(self):
        if self.probe:
            self.probe.close()
        self.desk.close()

    # --- the app ----------------------------------------------------------------------------

    def alive(self):
        return self.app.process.poll() is None

    def mpris(self, name):
        obj = self.desk.bus.get_object(MPRIS, "/org/mpris/MediaPlayer2")
        return obj.Get(PLAYER, name, dbus_interface=dbus.PROPERTIES_IFACE)

    def call(self, method, *args):
        obj = self.desk.bus.get_object(MPRIS, "/org/mpris/MediaPlayer2")
        return getattr(obj, method)(*args, dbus_interface=PLAYER)

    def status(self):
        return str(self.mpris("PlaybackStatus"))

    def title(self):
        return str(self.mpris("Metadata").get("xesam:title", ""))

    def choose(self, channel):
        title = TITLES[channel]
        root = self.app.wait_menu(lambda r: r.find(title) is not None, what="the channel " + title)
        self.app.click(root.find(title))

    def tooltip(self):
        """The text of the status item's tooltip, as a panel shows it."""
        return str(self.app.item_property("ToolTip")[3])

    def stderr(self):
        return self.app.stderr()

    def rebuild_delays(self, since=0):
        """The back-off delays the player announced (seconds), from stderr offset `since`."""
        return [float(m) for m in re.findall(r"gst: rebuilding in ([0-9.]+) s", self.stderr()[since:])]

    def pipelines(self, since=0):
        return re.findall(r"gst: pipeline \d+ for (\S+)", self.stderr()[since:])

    def wait_tone(self, channel, timeout=20.0):
        hz = TONES[channel]

        def heard():
            f, rms = self.probe.tone(0.5)
            return rms > AUDIBLE and abs(f - hz) < hz * 0.06

        wait_for(heard, timeout, interval=0.1, what="the %d Hz tone of %s" % (hz, channel))

    def processes(self):
        """The app and its descendants (the playback host)."""
        found, todo = [], [self.app.process.pid]
        while todo:
            pid = todo.pop()
            found.append(pid)
            try:
                with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                    todo.extend(int(c) for c in f.read().split())
            except OSError:
                pass
        return found

    def playback_host(self):
        """The pid of the app's playback host, None while there is none."""
        return playback_host(self.app.process.pid)

    def rss_kib(self):
        """Resident memory of the app and its playback host together."""
        total = 0
        for pid in self.processes():
            try:
                with open("/proc/%d/status" % pid) as f:
                    total += next((int(line.split()[1]) for line in f if line.startswith("VmRSS:")), 0)
            except OSError:
                pass
        return total

    def host_restarts(self, since=0):
        """How often the playback host ended and was replaced, from stderr offset `since`."""
        return len(re.findall(r"playback: host ended", self.stderr()[since:]))
