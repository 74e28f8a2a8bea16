# SPDX-License-Identifier: GPL-3.0-or-later
"""Harness for the tests against real desktops (Xfce, GNOME Shell, KDE Plasma), each started
headless by the test on its own display and its own session bus (with D-Bus activation, which
the desktops rely on), in a temporary HOME, and stopped when the test ends. The session itself
(home, display, buses, the app, its item, menu and MPRIS player, waiting, logs, teardown) is
tests/harness/private_session.py; this layer adds what a desktop needs on top: its tray host,
timings, screenshots and the fake DR for the tooltip. Each desktop's own start is in gnome.py,
plasma.py and test_xfce.py.

Every process of a session, also those the bus starts on demand, carries WAVLET_TEST_SESSION in
its environment; teardown ends exactly those. Screenshots go to WAVLET_DESKTOP_OUTPUT (CMake sets
one folder per test), or to a folder printed at the end, with the session's logs in logs/.

Run with Debian's /usr/bin/python3 (python3-dbus, python3-gi)."""

import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
from private_session import (  # noqa: E402,F401
    DBUSMENU,
    MPRIS,
    SNI,
    WATCHER,
    MenuNode,
    PrivateSession,
    read_line,
    wait_for,
    wavlet_binary,
)

SKIP = 77  # ctest's skip code: the desktop is not installed here


def require(*programs):
    """Ends the test as skipped when a desktop program is missing, except under CI, where
    scripts/test.sh has installed scripts/packages/desktops.txt and a missing one is a fault."""
    missing = [p for p in programs if not shutil.which(p)]
    if missing:
        message = "not installed: %s (scripts/install-deps.sh desktops)" % ", ".join(missing)
        if os.environ.get("CI"):
            raise RuntimeError(message)
        print("SKIP: " + message)
        sys.exit(SKIP)


class Session(PrivateSession):
    def __init__(self, name, screen="1280x800x24"):
        super().__init__(name, screen)
        self.timings = {}
        self.out = None
        self.x_locks = []  # X displays (":N") whose lock and socket the session's servers may leave behind

    def open(self):
        super().open()
        self.out = os.environ.get("WAVLET_DESKTOP_OUTPUT") or os.path.join(self.root, "..",
                                                                           "wavlet-%s-out" % self.name)
        self.out = os.path.abspath(self.out)
        os.makedirs(self.out, exist_ok=True)
        # The desktops' own defaults (panel layouts, kdeglobals) live in /etc/xdg.
        self.env.update({"PATH": "/usr/local/bin:/usr/bin:/bin", "XDG_CONFIG_DIRS": "/etc/xdg"})

    def mark(self, what, since):
        self.timings[what] = time.monotonic() - since
        print("%s: %s after %.1f s" % (self.name, what, self.timings[what]), flush=True)

    def run(self, argv, env=None, **kwargs):
        kwargs.setdefault("capture_output", True)
        kwargs.setdefault("timeout", 30)
        return super().run(argv, env, **kwargs)

    def ended(self, ours):
        # Mutter and KWin leave their Xwayland's lock and socket behind when ended: removed when
        # the lock names one of this session's processes, now gone.
        for display in self.x_locks:
            lock = "/tmp/.X%s-lock" % display.lstrip(":")
            try:
                with open(lock) as f:
                    pid = int(f.read().strip())
                if pid not in ours or os.path.exists("/proc/%d" % pid):
                    continue
                os.unlink(lock)
                os.unlink("/tmp/.X11-unix/X" + display.lstrip(":"))
            except (OSError, ValueError):
                pass
        # The document portal mounts a FUSE folder in the runtime folder.
        fusermount = shutil.which("fusermount3") or shutil.which("fusermount")
        if fusermount:
            subprocess.run([fusermount, "-u", "-q", os.path.join(self.runtime_dir, "doc")], capture_output=True)
        if not self.out:
            return
        keep = os.path.join(self.out, "logs")
        shutil.rmtree(keep, ignore_errors=True)
        shutil.copytree(self.logs, keep, ignore_dangling_symlinks=True)
        print("%s: screenshots and logs in %s" % (self.name, self.out), flush=True)

    def start_bus(self, system=False):
        """The session bus with Debian's session configuration, so desktop services start on
        demand with this session's environment; with system, an empty stand-in system bus.
        Start it after DISPLAY is known: activated services take the bus's environment."""
        return super().start_bus(desktop_services=True, system_bus="stand-in" if system else None)

    # --- the tray --------------------------------------------------------------------------

    def wait_tray(self, timeout=60):
        """Waits until the desktop's tray has registered as a StatusNotifierHost."""
        t = time.monotonic()
        wait_for(lambda: self.watcher_property("IsStatusNotifierHostRegistered"), timeout, 0.25,
                 what="the tray host")
        self.mark("tray host registered", t)

    def start_app(self, env=None):
        """Starts wavlet --verbose (its output in logs/wavlet.log); returns (service, path) of its
        item once the watcher lists it."""
        t = time.monotonic()
        try:
            app = super().start_app(env=env, args=["--verbose"], log="wavlet", timeout=20)
        except TimeoutError:
            raise AssertionError("Wavlet's item is not among the watcher's: %s" % self.registered_items())
        self.mark("Wavlet's item registered", t)
        wait_for(app.mpris_name, 10, what="Wavlet on MPRIS")
        return self.item

    @property
    def item(self):
        """(service, path) of the app's item."""
        return self.app.service, self.app.item_path

    def start_fake_dr(self):
        """The fake of DR's API (tests/fixtures/dr_api.py) on loopback, so that what is on air
        reaches the tooltip; returns the environment that points Wavlet at it."""
        script = os.path.join(HERE, "..", "fixtures", "dr_api.py")
        process = self.spawn(["/usr/bin/python3", script, "--tls-dir", self._dir("dr"), "--stream-host", "127.0.0.1:9"],
                             log="dr-api", stdout=subprocess.PIPE)
        status = json.loads(read_line(process.stdout, 20, "the fake DR API"))
        return {"WAVLET_DR_API": status["api"], "WAVLET_DR_IMAGES": status["images"],
                "WAVLET_CA_FILE": status["ca_file"]}

    def menu(self):
        return self.app.menu()

    def choose(self, label):
        """Chooses a menu entry as a tray host does: dbusmenu Event "clicked"."""
        self.app.choose(label)

    def monitor_menu(self):
        """Starts recording the calls made to the app's exported menu; returns a function giving
        the member names called by anyone but the app itself so far."""
        rule = "type='method_call',interface='%s'" % DBUSMENU
        process = self.spawn(["dbus-monitor", "--session", rule], log="menu-calls")
        time.sleep(0.5)

        def calls():
            return re.findall(r"member=(\w+)", self.log("menu-calls"))

        calls.process = process
        return calls

    # --- MPRIS -----------------------------------------------------------------------------

    def mpris_name(self):
        return self.app.mpris_name()

    def now_playing(self):
        return self.app.now_playing()

    def volume(self):
        return self.app.volume()

    def check_wheel(self, turn):
        """turn(direction, notches) turns the wheel over the icon as the desktop's input does
        ("up" is away from the user). Two notches down lower the volume, one up raises it."""
        start = self.volume()
        turn("down", 2)
        wait_for(lambda: self.volume() < start, 10, 0.1,
                 what="the volume to fall on the wheel turned down (%s, from %s)" % (self.volume(), start))
        lowered = self.volume()
        turn("up", 1)
        wait_for(lambda: self.volume() > lowered, 10, 0.1,
                 what="the volume to rise on the wheel turned up (%s, from %s)" % (self.volume(), lowered))
        print("%s: wheel over the icon: volume %s, down to %s, up to %s" % (self.name, start, lowered, self.volume()),
              flush=True)
        scrolls = re.findall(r"scroll .*", self.log("wavlet"))
        print("%s: %s" % (self.name, "; ".join(scrolls)), flush=True)

    def item_label(self):
        """The channel's name beside the icon (XAyatanaLabel); empty before the item is known."""
        return self.app.item_label() if self.app else ""

    def expect_playing(self, channel, what, timeout=10):
        # With DR's data the title is the track heard; the label beside the icon names the channel.
        def playing():
            status, title = self.now_playing()
            return status == "Playing" and (title == channel or self.item_label().strip() == channel)
        try:
            wait_for(playing, timeout, 0.1, what=what)
        except TimeoutError:
            raise AssertionError("%s: wanted Playing %s, have %s, label %r" % (what, channel, self.now_playing(),
                                                                             self.item_label()))

    # --- the screen ------------------------------------------------------------------------

    def x_screenshot(self, name):
        """The X root window as <out>/<name>.png."""
        path = os.path.join(self.out, name + ".png")
        self.run(["import", "-window", "root", path], check=True)
        return path

    def changed_box(self, before, after, fuzz="10%"):
        """The bounding box (x, y, w, h) of what differs between two screenshots, or None."""
        done = self.run(["convert", before, after, "-compose", "difference", "-composite", "-colorspace", "gray",
                         "-threshold", fuzz, "-trim", "info:-"], text=True)
        m = re.search(r" (\d+)x(\d+) \d+x\d+\+(\d+)\+(\d+)", done.stdout)
        if not m:
            return None
        w, h, x, y = map(int, m.groups())
        if w <= 1 and h <= 1:
            return None
        return x, y, w, h

    def changed_clusters(self, before, after, fuzz="10%", gap=6):
        """What differs between two screenshots, as boxes (x, y, w, h) of columns that changed
        together, left to right."""
        done = self.run(["convert", before, after, "-compose", "difference", "-composite", "-colorspace", "gray",
                         "-threshold", fuzz, "-depth", "8", "gray:-"])
        size = self.run(["identify", "-format", "%w %h", before], text=True).stdout.split()
        width, height = int(size[0]), int(size[1])
        pixels = done.stdout
        columns = {}
        for y in range(height):
            row = pixels[y * width:(y + 1) * width]
            x = row.find(255)
            while x >= 0:
                top, bottom = columns.get(x, (y, y))
                columns[x] = (min(top, y), max(bottom, y))
                x = row.find(255, x + 1)
        boxes = []
        for x in sorted(columns):
            top, bottom = columns[x]
            if boxes and x - (boxes[-1][0] + boxes[-1][2]) <= gap:
                bx, by, bw, bh = boxes[-1]
                ny, nb = min(by, top), max(by + bh - 1, bottom)
                boxes[-1] = (bx, ny, x - bx + 1, nb - ny + 1)
            else:
                boxes.append((x, top, 1, bottom - top + 1))
        return boxes
