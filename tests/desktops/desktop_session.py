# SPDX-License-Identifier: GPL-3.0-or-later
"""Harness for the tests against real desktops (Xfce, GNOME Shell, KDE Plasma), each started
headless by the test on its own display and its own session bus (with D-Bus activation, which
the desktops rely on), in a temporary HOME, and stopped when the test ends.

Every process of a session, also those the bus starts on demand, carries WAVLET_DESKTOP_SESSION
in its environment; teardown ends exactly those. Screenshots go to WAVLET_DESKTOP_OUTPUT (CMake
sets one folder per test), or to a folder printed at the end.

Run with Debian's /usr/bin/python3 (python3-dbus, python3-gi)."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from wavlet_harness import DBUSMENU, SNI, MenuNode, read_line, wait_for, wavlet_binary  # noqa: E402,F401

WATCHER = "org.kde.StatusNotifierWatcher"
MPRIS = "org.mpris.MediaPlayer2"
SKIP = 77  # ctest's skip code: the desktop is not installed here

# The desktops that insist on a system bus get this one: nothing on it, everything allowed.
SYSTEM_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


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


def split_item(entry):
    """A watcher's entry as (service, path): "service/path" (KDE, Xfce), "service@/path" (GNOME's
    AppIndicator extension) or a bare service."""
    entry = str(entry)
    at = entry.find("/")
    if at < 0:
        return entry, "/StatusNotifierItem"
    return entry[:at].rstrip("@"), entry[at:]


class Session:
    def __init__(self, name, screen="1280x800x24"):
        self.name = name
        self.screen = screen
        self.processes = []
        self.app = None
        self.timings = {}
        self.root = tempfile.mkdtemp(prefix="wavlet-%s-" % name)
        self.out = os.environ.get("WAVLET_DESKTOP_OUTPUT") or os.path.join(self.root, "..", "wavlet-%s-out" % name)
        self.out = os.path.abspath(self.out)
        os.makedirs(self.out, exist_ok=True)
        self.logs = self._dir("logs")
        run = self._dir("run")
        os.chmod(run, 0o700)
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self._dir("home"),
            "XDG_CONFIG_HOME": self._dir("home/.config"),
            "XDG_DATA_HOME": self._dir("home/.local/share"),
            "XDG_CACHE_HOME": self._dir("home/.cache"),
            "XDG_STATE_HOME": self._dir("home/.local/state"),
            "XDG_RUNTIME_DIR": run,
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
            "LANG": "C.UTF-8",
            "WAVLET_DESKTOP_SESSION": self.root,
            # Nothing reaches the network: the update feed and the stream host are a closed port.
            "WAVLET_UPDATE_FEED": "https://127.0.0.1:9/feed.json",
            "WAVLET_STREAM_HOST": "127.0.0.1:9",
            "WAVLET_AUDIO_SINK": "fakesink",
            "NO_AT_BRIDGE": "1",
        }
        self.bus = None
        self.x_locks = []  # X displays (":N") whose lock and socket the session's servers may leave behind

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _dir(self, relative):
        path = os.path.join(self.root, relative)
        os.makedirs(path, exist_ok=True)
        return path

    def mark(self, what, since):
        self.timings[what] = time.monotonic() - since
        print("%s: %s after %.1f s" % (self.name, what, self.timings[what]), flush=True)

    # --- processes -------------------------------------------------------------------------

    def spawn(self, name, argv, env=None, **kwargs):
        """Starts a program of the session, its output in logs/<name>.log."""
        log = open(os.path.join(self.logs, name + ".log"), "ab")
        kwargs.setdefault("stdout", log)
        kwargs.setdefault("stderr", subprocess.STDOUT)
        process = subprocess.Popen(argv, env=dict(self.env, **(env or {})), stdin=subprocess.DEVNULL,
                                   start_new_session=True, **kwargs)
        log.close()
        self.processes.append(process)
        return process

    def run(self, argv, env=None, **kwargs):
        kwargs.setdefault("capture_output", True)
        kwargs.setdefault("timeout", 30)
        return subprocess.run(argv, env=dict(self.env, **(env or {})), **kwargs)

    def log(self, name):
        try:
            with open(os.path.join(self.logs, name + ".log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def own_processes(self):
        """The pids whose environment carries this session's mark."""
        mark = ("WAVLET_DESKTOP_SESSION=%s" % self.root).encode()
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if mark in f.read().split(b"\0"):
                        pids.append(int(entry))
            except OSError:
                pass
        return pids

    def close(self):
        if self.app and self.app.poll() is None:
            self.app.terminate()
            try:
                self.app.wait(5)
            except subprocess.TimeoutExpired:
                pass
        ours = set(self.own_processes())
        for sig in (signal.SIGTERM, signal.SIGKILL):
            pids = self.own_processes()
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + 5
            while pids and time.monotonic() < deadline:
                for p in self.processes:
                    p.poll()
                pids = [p for p in pids if os.path.exists("/proc/%d" % p) and not self._zombie(p)]
                time.sleep(0.1)
        for p in self.processes:
            try:
                p.wait(1)
            except subprocess.TimeoutExpired:
                pass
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
            subprocess.run([fusermount, "-u", "-q", os.path.join(self.env["XDG_RUNTIME_DIR"], "doc")],
                           capture_output=True)
        keep = os.path.join(self.out, "logs")
        shutil.rmtree(keep, ignore_errors=True)
        shutil.copytree(self.logs, keep, ignore_dangling_symlinks=True)
        shutil.rmtree(self.root, ignore_errors=True)
        print("%s: screenshots and logs in %s" % (self.name, self.out), flush=True)

    @staticmethod
    def _zombie(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True

    # --- display and buses -----------------------------------------------------------------

    def start_xvfb(self):
        read_end, write_end = os.pipe()
        self.spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen, "-nolisten", "tcp",
                            "-noreset"], pass_fds=[write_end])
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            number = read_line(pipe, 10, "Xvfb to pick a display")
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number
        return self.env["DISPLAY"]

    def start_bus(self, system=False):
        """The session bus (Debian's session configuration, so desktop services start on
        demand with this session's environment); with system, an empty stand-in system bus.
        Start it after DISPLAY is known: activated services take the bus's environment."""
        if system:
            path = os.path.join(self.env["XDG_RUNTIME_DIR"], "system_bus")
            config = os.path.join(self.root, "system-bus.conf")
            with open(config, "w") as f:
                f.write(SYSTEM_BUS_CONFIG.format(path=path))
            self.spawn("system-bus", ["dbus-daemon", "--config-file", config, "--nofork"])
            self.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + path
        address = "unix:path=" + os.path.join(self.env["XDG_RUNTIME_DIR"], "bus")
        self.spawn("session-bus", ["dbus-daemon", "--session", "--address", address, "--nofork"])
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.bus = wait_for(self._connect, 10, what="the session bus")
        if system:
            wait_for(lambda: os.path.exists(self.env["DBUS_SYSTEM_BUS_ADDRESS"][len("unix:path="):]), 10,
                     what="the system bus")

    def _connect(self):
        try:
            return dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
        except dbus.DBusException:
            return None

    def update_activation_environment(self, names):
        """Gives services the bus starts from now on these variables of the session."""
        bus = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        bus.UpdateActivationEnvironment({n: self.env[n] for n in names}, dbus_interface="org.freedesktop.DBus")

    def owned(self, name):
        try:
            return bool(self.bus.name_has_owner(name))
        except dbus.DBusException:
            return False

    def pid_of(self, name):
        try:
            bus = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
            return int(bus.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus"))
        except dbus.DBusException:
            return None

    # --- the tray --------------------------------------------------------------------------

    def watcher(self, prop):
        try:
            obj = self.bus.get_object(WATCHER, "/StatusNotifierWatcher")
            return obj.Get(WATCHER, prop, dbus_interface=dbus.PROPERTIES_IFACE)
        except dbus.DBusException:
            return None

    def wait_tray(self, timeout=60):
        """Waits until the desktop's tray has registered as a StatusNotifierHost."""
        t = time.monotonic()
        wait_for(lambda: self.watcher("IsStatusNotifierHostRegistered"), timeout, 0.25, what="the tray host")
        self.mark("tray host registered", t)

    def start_app(self, env=None):
        """Starts wavlet --verbose; returns (service, path) of its item once the watcher lists it."""
        t = time.monotonic()
        self.app = self.spawn("wavlet", [wavlet_binary(), "--verbose"], env=env)

        def registered():
            if self.app.poll() is not None:
                raise RuntimeError("wavlet ended with %s:\n%s" % (self.app.returncode, self.log("wavlet")))
            for entry in self.watcher("RegisteredStatusNotifierItems") or []:
                service, path = split_item(entry)
                if self.pid_of(service) == self.app.pid:
                    return service, path
            return None

        try:
            self.item = wait_for(registered, 20, 0.1, what="Wavlet's item in the watcher")
        except TimeoutError:
            raise AssertionError("Wavlet's item is not among the watcher's: %s" %
                                 list(map(str, self.watcher("RegisteredStatusNotifierItems") or [])))
        self.mark("Wavlet's item registered", t)
        wait_for(lambda: self.mpris_name(), 10, what="Wavlet on MPRIS")
        return self.item

    def start_fake_dr(self):
        """The fake of DR's API (tests/fixtures/dr_api.py) on loopback, so that what is on air
        reaches the tooltip; returns the environment that points Wavlet at it."""
        script = os.path.join(HERE, "..", "fixtures", "dr_api.py")
        process = self.spawn("dr-api", ["/usr/bin/python3", script, "--tls-dir", self._dir("dr"),
                                        "--stream-host", "127.0.0.1:9"], stdout=subprocess.PIPE)
        status = json.loads(read_line(process.stdout, 20, "the fake DR API"))
        return {"WAVLET_DR_API": status["api"], "WAVLET_DR_IMAGES": status["images"],
                "WAVLET_CA_FILE": status["ca_file"]}

    def _menu_object(self):
        service, path = self.item
        item = self.bus.get_object(service, path)
        menu = item.Get(SNI, "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
        return self.bus.get_object(service, str(menu))

    def menu(self):
        _, layout = self._menu_object().GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=DBUSMENU)
        return MenuNode(layout)

    def choose(self, label):
        """Chooses a menu entry as a tray host does: dbusmenu Event "clicked"."""
        node = self.menu().find(label)
        if node is None:
            raise AssertionError("no %r in the menu: %s" % (label, self.menu().labels()))
        self._menu_object().Event(node.id, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                                  dbus_interface=DBUSMENU)

    def monitor_menu(self):
        """Starts recording the calls made to the app's exported menu; returns a function giving
        the member names called by anyone but the app itself so far."""
        log = os.path.join(self.logs, "menu-calls.log")
        rule = "type='method_call',interface='%s'" % DBUSMENU
        process = self.spawn("menu-monitor", ["dbus-monitor", "--session", rule], stdout=open(log, "wb"))
        time.sleep(0.5)

        def calls():
            with open(log, encoding="utf-8", errors="replace") as f:
                return re.findall(r"member=(\w+)", f.read())

        calls.process = process
        return calls

    # --- MPRIS -----------------------------------------------------------------------------

    def mpris_name(self):
        for name in self.bus.list_names():
            if str(name).startswith(MPRIS + ".wavlet") and self.pid_of(name) == self.app.pid:
                return str(name)
        return None

    def now_playing(self):
        player = self.bus.get_object(self.mpris_name(), "/org/mpris/MediaPlayer2")
        props = player.GetAll(MPRIS + ".Player", dbus_interface=dbus.PROPERTIES_IFACE)
        return str(props["PlaybackStatus"]), str(props["Metadata"].get("xesam:title", ""))

    def volume(self):
        player = self.bus.get_object(self.mpris_name(), "/org/mpris/MediaPlayer2")
        return round(float(player.Get(MPRIS + ".Player", "Volume", dbus_interface=dbus.PROPERTIES_IFACE)), 3)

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
        if not getattr(self, "item", None):
            return ""
        service, path = self.item
        try:
            return str(self.bus.get_object(service, path).Get("org.kde.StatusNotifierItem", "XAyatanaLabel",
                                                               dbus_interface=dbus.PROPERTIES_IFACE))
        except dbus.DBusException:
            return ""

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

    def xdotool(self, *args):
        return self.run(["xdotool", *args], check=True).stdout.decode()
