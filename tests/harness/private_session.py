# SPDX-License-Identifier: GPL-3.0-or-later
"""What every session the tests run Wavlet in has, whether the bare one of the end-to-end tests
(tests/e2e/wavlet_harness.py) or a whole desktop (tests/desktops/desktop_session.py): a temporary
HOME with its XDG folders and a private runtime folder, Xvfb on a display of its own, a session bus
(and, for the desktops that insist, an empty stand-in system bus), Wavlet started and stopped, its
tray item, menu and MPRIS player read over the bus, the waiting helpers and the logs.

Every process of a session, also those its bus starts on demand, carries WAVLET_TEST_SESSION in
its environment; close() ends exactly those and removes the temporary folders.

Run with Debian's /usr/bin/python3 (python3-dbus, python3-gi)."""

import os
import random
import selectors
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import dbus

DBUSMENU = "com.canonical.dbusmenu"
SNI = "org.kde.StatusNotifierItem"
WATCHER = "org.kde.StatusNotifierWatcher"
MPRIS = "org.mpris.MediaPlayer2"
# Display numbers the sessions choose from; far above the ones desktops and -displayfd take.
DISPLAY_RANGE = (1000, 30000)
MARK = "WAVLET_TEST_SESSION"

# The bare session's bus: a config of ours, with no service folders unless asked, so nothing
# starts by itself.
PRIVATE_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  {servicedir}
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# The desktops that insist on a system bus get this one: nothing on it, everything allowed.
STAND_IN_SYSTEM_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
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


def wavlet_binary():
    path = os.environ.get("WAVLET_BINARY")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("set WAVLET_BINARY to the built wavlet executable")
    return path


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


def read_line(stream, timeout, what):
    """One line from a child's pipe, or TimeoutError."""
    selector = selectors.DefaultSelector()
    selector.register(stream, selectors.EVENT_READ)
    try:
        if not selector.select(timeout):
            raise TimeoutError(f"timed out waiting for {what}")
        return stream.readline().decode().strip()
    finally:
        selector.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def playback_host(app_pid):
    """The app's playback host: its child process named wavlet-playback."""
    try:
        with open("/proc/%d/task/%d/children" % (app_pid, app_pid)) as f:
            children = [int(p) for p in f.read().split()]
    except OSError:
        return None
    for pid in children:
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().strip() == "wavlet-playback":
                    return pid
        except OSError:
            pass
    return None


def x_accepts_clients(number, timeout=5.0):
    """True once the X server on :number answers a client's connection setup with success."""
    # Byte order 'l', protocol 11.0, no authorisation (Xvfb without -auth asks for none).
    setup = b"l\0" + (11).to_bytes(2, "little") + (0).to_bytes(2, "little") + bytes(6)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(2.0)
                s.connect(f"/tmp/.X11-unix/X{number}")
                s.sendall(setup)
                if s.recv(1) == b"\1":
                    return True
        except OSError:
            pass
        time.sleep(0.1)
    return False


def split_item(entry):
    """A watcher's entry as (service, path): "service path" (the tests' own watcher),
    "service/path" (KDE, Xfce), "service@/path" (GNOME's AppIndicator extension) or a bare
    service."""
    entry = str(entry)
    if " " in entry:
        service, path = entry.split(" ", 1)
        return service, path
    at = entry.find("/")
    if at < 0:
        return entry, "/StatusNotifierItem"
    return entry[:at].rstrip("@"), entry[at:]


def _zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class MenuNode:
    """One item of the exported menu: id, properties and children."""

    def __init__(self, raw):
        self.id = int(raw[0])
        self.props = {str(k): v for k, v in raw[1].items()}
        self.children = [MenuNode(child) for child in raw[2]]

    @property
    def label(self):
        return str(self.props.get("label", ""))

    @property
    def is_separator(self):
        return str(self.props.get("type", "")) == "separator"

    @property
    def checked(self):
        return int(self.props.get("toggle-state", 0)) == 1 and "toggle-type" in self.props

    @property
    def shortcut(self):
        """As Qt shows it: "Alt+5", "Ctrl+Q"; "" for none."""
        keys = self.props.get("shortcut")
        if not keys:
            return ""
        names = {"Control": "Ctrl"}
        *modifiers, key = [str(k) for k in keys[0]]
        return "+".join([names.get(m, m) for m in modifiers] + [key.upper()])

    @property
    def visible(self):
        return bool(self.props.get("visible", True))

    def items(self):
        return [c for c in self.children if c.visible]

    def find(self, label):
        """The first item with that label, searched depth first; None if there is none."""
        for child in self.items():
            if child.label == label:
                return child
            found = child.find(label)
            if found:
                return found
        return None

    def labels(self):
        return ["-" if c.is_separator else c.label for c in self.items()]


class SignalRecorder:
    """Signals of one sender, in the order sent, as (interface, member, args) tuples, on a
    connection of its own; pump() lets them in."""

    def __init__(self, address, sender):
        from dbus.mainloop.glib import DBusGMainLoop
        from gi.repository import GLib

        self._context = GLib.MainContext.default()
        self.bus = dbus.bus.BusConnection(address, mainloop=DBusGMainLoop())
        self.received = []
        self.bus.add_signal_receiver(self._got, sender_keyword="sender", interface_keyword="interface",
                                     member_keyword="member", bus_name=sender)

    def _got(self, *args, sender=None, interface=None, member=None):
        self.received.append((str(interface), str(member), args))

    def pump(self, seconds=0.3):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if not self._context.iteration(False):
                time.sleep(0.01)
        return self.received

    def members(self):
        return [member for _, member, _ in self.received]

    def clear(self):
        self.received.clear()

    def close(self):
        self.bus.close()


class App:
    """A running wavlet process: its status notifier item, its menu and its MPRIS player."""

    def __init__(self, session, process, stdout_path, stderr_path):
        self.session = session
        self.process = process
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path
        self.service = None
        self.item_path = None

    @property
    def bus(self):
        return self.session.bus

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_registered(self, timeout=15.0, interval=0.05):
        """Waits until the app's icon is registered with the watcher."""

        def registered():
            if self.process.poll() is not None:
                raise RuntimeError(f"wavlet ended with {self.process.returncode}: {self.stderr()}")
            for entry in self.session.registered_items():
                name, path = split_item(entry)
                if self.session.pid_of(name) == self.process.pid:
                    return name, path
            return None

        self.service, self.item_path = wait_for(registered, timeout, interval, what="the tray icon to register")
        return self

    # --- the item and its menu ------------------------------------------------------------

    def item_property(self, name):
        obj = self.bus.get_object(self.service, self.item_path)
        return obj.Get(SNI, name, dbus_interface=dbus.PROPERTIES_IFACE)

    def call_item(self, method, *args):
        """Calls a method of org.kde.StatusNotifierItem, as a panel does."""
        obj = self.bus.get_object(self.service, self.item_path)
        return obj.get_dbus_method(method, SNI)(*args)

    def item_label(self):
        """The channel's name beside the icon (XAyatanaLabel); empty before the item is known."""
        if not self.service:
            return ""
        try:
            return str(self.item_property("XAyatanaLabel"))
        except dbus.DBusException:
            return ""

    def menu_call(self, method, *args):
        """Calls a method of com.canonical.dbusmenu on the item's menu."""
        return self._menu_object().get_dbus_method(method, DBUSMENU)(*args)

    def signals(self):
        """Records the signals the app sends from now on; see SignalRecorder."""
        return SignalRecorder(self.session.env["DBUS_SESSION_BUS_ADDRESS"], self.service)

    def _menu_object(self):
        path = str(self.item_property("Menu"))
        return self.bus.get_object(self.service, path)

    def menu(self):
        """The whole exported menu, as a MenuNode for the root."""
        _, layout = self._menu_object().GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=DBUSMENU)
        return MenuNode(layout)

    def click(self, node):
        """Chooses a menu entry as a tray host does: dbusmenu Event "clicked"."""
        self._menu_object().Event(
            node.id, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=DBUSMENU
        )

    def choose(self, label):
        """Clicks the entry with that label in the menu as it is now."""
        node = self.menu().find(label)
        if node is None:
            raise AssertionError("no %r in the menu: %s" % (label, self.menu().labels()))
        self.click(node)

    def wait_menu(self, predicate, timeout=10.0, what="the menu"):
        """Re-reads the menu until predicate(root) holds; returns the root."""

        def ready():
            try:
                root = self.menu()
            except dbus.DBusException:
                return None
            return root if predicate(root) else None

        return wait_for(ready, timeout, what=what)

    # --- MPRIS ----------------------------------------------------------------------------

    def mpris_name(self):
        """The app's own name under org.mpris.MediaPlayer2, None before it has one."""
        for name in self.bus.list_names():
            if str(name).startswith(MPRIS + ".wavlet") and self.session.pid_of(name) == self.process.pid:
                return str(name)
        return None

    def _player(self):
        return self.bus.get_object(self.mpris_name(), "/org/mpris/MediaPlayer2")

    def now_playing(self):
        """(PlaybackStatus, title) as a media applet reads them."""
        props = self._player().GetAll(MPRIS + ".Player", dbus_interface=dbus.PROPERTIES_IFACE)
        return str(props["PlaybackStatus"]), str(props["Metadata"].get("xesam:title", ""))

    def volume(self):
        return round(float(self._player().Get(MPRIS + ".Player", "Volume", dbus_interface=dbus.PROPERTIES_IFACE)), 3)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class PrivateSession:
    """A temporary home, a display and a bus of the session's own, and the processes started in
    it. Layers on top choose what runs there (tests/e2e/wavlet_harness.py, a bare session with a
    tray watcher of the tests' own; tests/desktops/desktop_session.py, whole desktops)."""

    def __init__(self, name, screen="1024x768x24"):
        self.name = name
        self.screen = screen
        self.root = None
        self.processes = []
        self.apps = []
        self.bus = None

    def __enter__(self):
        try:
            self.open()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def open(self):
        """Makes the temporary home and the session's environment; layers start the rest."""
        self.root = tempfile.mkdtemp(prefix=f"wavlet-{self.name}-")
        self.home = self._dir("home")
        self.config_home = self._dir("home/.config")
        self.runtime_dir = self._dir("runtime")
        os.chmod(self.runtime_dir, 0o700)
        self.logs = self._dir("logs")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_DATA_HOME": self._dir("home/.local/share"),
            "XDG_CACHE_HOME": self._dir("home/.cache"),
            "XDG_STATE_HOME": self._dir("home/.local/state"),
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "XDG_CONFIG_DIRS": self._dir("etc-xdg"),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "LANG": "C.UTF-8",
            MARK: self.root,
            # Nothing of the tests reaches the network: the update feed, the stream host and DR's
            # radio data point at a closed port on this machine, and audio goes nowhere.
            "WAVLET_UPDATE_FEED": "https://127.0.0.1:9/feed.json",
            "WAVLET_STREAM_HOST": "127.0.0.1:9",
            "WAVLET_DR_API": "https://127.0.0.1:9/radio/v5",
            "WAVLET_DR_IMAGES": "https://127.0.0.1:9/drlyd/images",
            "WAVLET_AUDIO_SINK": "fakesink",
            "NO_AT_BRIDGE": "1",
        }

    def _dir(self, relative):
        path = os.path.join(self.root, relative)
        os.makedirs(path, exist_ok=True)
        return path

    # --- processes ------------------------------------------------------------------------

    def spawn(self, argv, env=None, log=None, **kwargs):
        """Starts a command inside the session (its environment plus env); it is stopped with
        the session. With log, its output goes to logs/<log>.log (see log())."""
        out = None
        if log:
            out = open(os.path.join(self.logs, log + ".log"), "ab")
            kwargs.setdefault("stderr", out if "stdout" in kwargs else subprocess.STDOUT)
            kwargs.setdefault("stdout", out)
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        try:
            process = subprocess.Popen(argv, env=dict(self.env, **(env or {})), start_new_session=True, **kwargs)
        finally:
            if out:
                out.close()
        self.processes.append(process)
        return process

    def run(self, argv, env=None, **kwargs):
        """Runs a command inside the session to its end."""
        return subprocess.run(argv, env=dict(self.env, **(env or {})), **kwargs)

    def log(self, name):
        """The output of what was started with that log name so far; "" for none."""
        try:
            with open(os.path.join(self.logs, name + ".log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def own_processes(self):
        """The pids whose environment carries this session's mark."""
        mark = f"{MARK}={self.root}".encode()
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
        """Stops the apps, then every process of the session (SIGTERM, then SIGKILL what is left
        after 5 s), and removes the temporary folders."""
        if self.root is None:
            return
        try:
            self.ended(self._end_processes())
        finally:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None

    def ended(self, pids):
        """Called once the processes are gone (pids: those that carried the mark), before the
        temporary folders go."""

    def _end_processes(self):
        for app in self.apps:
            app.stop()
        ours = set(self.own_processes())
        for sig in (signal.SIGTERM, signal.SIGKILL):
            groups = [p.pid for p in self.processes if p.poll() is None]
            pids = self.own_processes()
            for group in groups:
                try:
                    os.killpg(group, sig)
                except ProcessLookupError:
                    pass
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                running = [p for p in self.processes if p.poll() is None]
                pids = [p for p in pids if os.path.exists("/proc/%d" % p) and not _zombie(p)]
                if not running and not pids:
                    break
                time.sleep(0.05)
        for process in self.processes:
            try:
                process.wait(1)
            except subprocess.TimeoutExpired:
                pass
            for stream in (process.stdin, process.stdout, process.stderr):
                if stream:
                    stream.close()
        self.processes.clear()
        return ours

    # --- display and buses ----------------------------------------------------------------

    def start_xvfb(self):
        """Xvfb on a display of its own; sets DISPLAY."""
        # A display number of our own from a high range, not -displayfd's first free one: that
        # one is :0 again right after another session's server on :0 has ended, and a client
        # of the old server can still be on its way there. Xvfb refuses a number whose lock
        # another server holds; then the next number is tried.
        for number in random.sample(range(*DISPLAY_RANGE), 20):
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            read_end, write_end = os.pipe()
            process = self.spawn(
                ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", self.screen,
                 "-nolisten", "tcp", "-noreset"],
                log="xvfb",
                pass_fds=[write_end],
            )
            os.close(write_end)
            with os.fdopen(read_end, "rb") as pipe:
                ready = read_line(pipe, 10, "Xvfb to start")
            if ready == str(number) and x_accepts_clients(number):
                self.env["DISPLAY"] = f":{number}"
                return self.env["DISPLAY"]
            process.kill()
            process.wait()
            self.processes.remove(process)
        raise RuntimeError("Xvfb did not start on any of 20 display numbers")

    def start_bus(self, services=None, desktop_services=False, system_bus=None):
        """The session bus. By default a private one on which nothing starts by itself but the
        services given ({bus name: argv}); with desktop_services, Debian's session configuration,
        so desktop services start on demand with this session's environment (start it once
        DISPLAY is known: they take the bus's). system_bus: "session" points the system bus at
        the session bus (the machine's own stays out of the tests), "stand-in" starts an empty
        one of its own, None leaves it unset."""
        if system_bus == "stand-in":
            path = os.path.join(self.runtime_dir, "system_bus")
            config = os.path.join(self.root, "system-bus.conf")
            with open(config, "w") as f:
                f.write(STAND_IN_SYSTEM_BUS_CONFIG.format(path=path))
            self.spawn(["dbus-daemon", "--config-file", config, "--nofork"], log="system-bus")
            self.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + path
        if desktop_services:
            address = "unix:path=" + os.path.join(self.runtime_dir, "bus")
            argv = ["dbus-daemon", "--session", "--address", address]
        else:
            config = os.path.join(self.root, "bus.conf")
            servicedir = ""
            if services:
                folder = self._dir("bus-services")
                for name, command in services.items():
                    with open(os.path.join(folder, name + ".service"), "w") as f:
                        f.write(f"[D-BUS Service]\nName={name}\nExec={' '.join(command)}\n")
                servicedir = f"<servicedir>{folder}</servicedir>"
            with open(config, "w") as f:
                f.write(PRIVATE_BUS_CONFIG.format(dir=self._dir("bus"), servicedir=servicedir))
            argv = ["dbus-daemon", "--config-file", config]
        process = self.spawn(argv + ["--nofork", "--print-address=1"], log="session-bus", stdout=subprocess.PIPE)
        address = read_line(process.stdout, 10, "dbus-daemon")
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        if system_bus == "session":
            self.env["DBUS_SYSTEM_BUS_ADDRESS"] = address
        self.bus = dbus.bus.BusConnection(address)
        if system_bus == "stand-in":
            wait_for(lambda: os.path.exists(self.env["DBUS_SYSTEM_BUS_ADDRESS"][len("unix:path="):]), 10,
                     what="the system bus")
        return self.bus

    def update_activation_environment(self, names):
        """Gives services the bus starts from now on these variables of the session."""
        bus = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        bus.UpdateActivationEnvironment({n: self.env[n] for n in names}, dbus_interface="org.freedesktop.DBus")

    def owned(self, name):
        try:
            return bool(self.bus.name_has_owner(name))
        except dbus.DBusException:
            return False

    def pid_of(self, bus_name):
        try:
            bus = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
            return int(bus.GetConnectionUnixProcessID(bus_name, dbus_interface="org.freedesktop.DBus"))
        except dbus.DBusException:
            return None

    def watcher_property(self, prop):
        """A property of the session's StatusNotifierWatcher; None while there is none."""
        try:
            obj = self.bus.get_object(WATCHER, "/StatusNotifierWatcher")
            return obj.Get(WATCHER, prop, dbus_interface=dbus.PROPERTIES_IFACE)
        except dbus.DBusException:
            return None

    def registered_items(self):
        """The items the watcher lists, as it words them (see split_item)."""
        return [str(entry) for entry in self.watcher_property("RegisteredStatusNotifierItems") or []]

    # --- the app --------------------------------------------------------------------------

    @property
    def app(self):
        """The app started last, None before any."""
        return self.apps[-1] if self.apps else None

    def start_app(self, env=None, args=(), wait=True, binary=None, log=None, timeout=15.0):
        """Starts wavlet (or the program at binary) with the session's environment plus env and
        waits for its tray icon unless wait is false. Its output goes to logs/wavlet-N.out and
        .err, or with log to logs/<log>.log together (each app appended)."""
        n = len(self.apps)
        if log:
            stdout_path = stderr_path = os.path.join(self.logs, log + ".log")
        else:
            stdout_path = os.path.join(self.logs, f"wavlet-{n}.out")
            stderr_path = os.path.join(self.logs, f"wavlet-{n}.err")
        with open(stdout_path, "ab") as out, open(stderr_path, "ab") as err:
            process = subprocess.Popen([binary or wavlet_binary(), *args], env=dict(self.env, **(env or {})),
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        app = App(self, process, stdout_path, stderr_path)
        self.apps.append(app)
        if wait:
            app.wait_registered(timeout)
        return app

    def run_app(self, env=None, args=(), timeout=15):
        """Runs wavlet to its end; returns (exit code, stdout, stderr)."""
        done = subprocess.run([wavlet_binary(), *args], env=dict(self.env, **(env or {})), capture_output=True,
                              timeout=timeout)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    # --- input ----------------------------------------------------------------------------

    def xdotool(self, *args):
        return self.run(["xdotool", *args], check=True, capture_output=True).stdout.decode()
