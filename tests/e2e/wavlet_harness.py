# SPDX-License-Identifier: GPL-3.0-or-later
"""Shared harness for Wavlet's end-to-end tests: the real binary on its own Xvfb, its own
dbus-daemon (a config of ours, with no service folders, so nothing auto-starts) and its own
HOME and XDG folders, with a StatusNotifierWatcher of ours registered before the app starts.

    with Desktop() as desk:
        app = desk.start_app(env={"LANGUAGE": "da"})
        layout = app.menu()              # the exported menu as MenuNode trees
        app.click(layout.find("DR P3"))  # com.canonical.dbusmenu Event(id, "clicked")
        desk.xdotool("key", "alt+1")     # keys into the private X server
        desk.bus                         # dbus-python connection to the private bus

Everything started is stopped, and every temporary folder removed, when the block ends.
Run with Debian's /usr/bin/python3 (python3-dbus, python3-gi)."""

import json
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
DBUSMENU = "com.canonical.dbusmenu"
SNI = "org.kde.StatusNotifierItem"
# Display numbers the sessions choose from; far above the ones desktops and -displayfd take.
DISPLAY_RANGE = (1000, 30000)

DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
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


def wavlet_binary():
    path = os.environ.get("WAVLET_BINARY")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("set WAVLET_BINARY to the built wavlet executable")
    return path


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


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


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


def read_line(stream, timeout, what):
    """One line from a child's pipe, or TimeoutError."""
    import selectors

    selector = selectors.DefaultSelector()
    selector.register(stream, selectors.EVENT_READ)
    try:
        if not selector.select(timeout):
            raise TimeoutError(f"timed out waiting for {what}")
        return stream.readline().decode().strip()
    finally:
        selector.close()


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
    """A running wavlet process and its status notifier item."""

    def __init__(self, desk, process, stdout_path, stderr_path):
        self.desk = desk
        self.process = process
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path
        self.service = None
        self.item_path = None

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_registered(self, timeout=15.0):
        """Waits until the app's icon is registered with the watcher."""

        def registered():
            if self.process.poll() is not None:
                raise RuntimeError(f"wavlet ended with {self.process.returncode}: {self.stderr()}")
            for entry in self.desk.registered_items():
                name, path = entry.split(" ")
                if self.desk.pid_of(name) == self.process.pid:
                    return name, path
            return None

        self.service, self.item_path = wait_for(registered, timeout, what="the tray icon to register")
        return self

    def item_property(self, name):
        obj = self.desk.bus.get_object(self.service, self.item_path)
        return obj.Get(SNI, name, dbus_interface=dbus.PROPERTIES_IFACE)

    def call_item(self, method, *args):
        """Calls a method of org.kde.StatusNotifierItem, as a panel does."""
        obj = self.desk.bus.get_object(self.service, self.item_path)
        return obj.get_dbus_method(method, SNI)(*args)

    def menu_call(self, method, *args):
        """Calls a method of com.canonical.dbusmenu on the item's menu."""
        return self._menu_object().get_dbus_method(method, DBUSMENU)(*args)

    def signals(self):
        """Records the signals the app sends from now on; see SignalRecorder."""
        return SignalRecorder(self.desk.env["DBUS_SESSION_BUS_ADDRESS"], self.service)

    def _menu_object(self):
        path = str(self.item_property("Menu"))
        return self.desk.bus.get_object(self.service, path)

    def menu(self):
        """The whole exported menu, as a MenuNode for the root."""
        _, layout = self._menu_object().GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=DBUSMENU)
        return MenuNode(layout)

    def click(self, node):
        self._menu_object().Event(
            node.id, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=DBUSMENU
        )

    def wait_menu(self, predicate, timeout=10.0, what="the menu"):
        """Re-reads the menu until predicate(root) holds; returns the root."""

        def ready():
            try:
                root = self.menu()
            except dbus.DBusException:
                return None
            return root if predicate(root) else None

        return wait_for(ready, timeout, what=what)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Desktop:
    """A private desktop session: Xvfb, a session bus, a tray watcher, a temporary home."""

    def __init__(self, watcher=True, screen="1024x768x24", services=None):
        """services: {bus name: argv} the bus starts when a message is sent to that name."""
        self.services = services or {}
        self.with_watcher = watcher
        self.screen = screen
        self.processes = []
        self.apps = []

    # --- set-up and tear-down -------------------------------------------------------------

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start(self):
        self.root = tempfile.mkdtemp(prefix="wavlet-e2e-")
        self.home = self._dir("home")
        self.config_home = self._dir("home/.config")
        self.runtime_dir = self._dir("runtime")
        os.chmod(self.runtime_dir, 0o700)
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
            # Nothing of the tests reaches the network: the update feed and the stream host point
            # at a closed port on this machine (so does DR's radio data), and audio goes nowhere.
            "WAVLET_UPDATE_FEED": "https://127.0.0.1:9/feed.json",
            "WAVLET_STREAM_HOST": "127.0.0.1:9",
            "WAVLET_DR_API": "https://127.0.0.1:9/radio/v5",
            "WAVLET_DR_IMAGES": "https://127.0.0.1:9/drlyd/images",
            "WAVLET_AUDIO_SINK": "fakesink",
            "QT_QPA_PLATFORM": "xcb",
            "NO_AT_BRIDGE": "1",
        }
        self._start_xvfb()
        self._start_bus()
        if self.with_watcher:
            self.start_watcher()

    def _dir(self, relative):
        path = os.path.join(self.root, relative)
        os.makedirs(path, exist_ok=True)
        return path

    def _spawn(self, argv, env=None, **kwargs):
        process = subprocess.Popen(argv, env=env or self.env, start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def _start_xvfb(self):
        # A display number of our own from a high range, not -displayfd's first free one: that
        # one is :0 again right after another session's server on :0 has ended, and a client
        # of the old server can still be on its way there. Xvfb refuses a number whose lock
        # another server holds; then the next number is tried.
        for number in random.sample(range(*DISPLAY_RANGE), 20):
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            read_end, write_end = os.pipe()
            process = self._spawn(
                ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", self.screen,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=[write_end],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
            os.close(write_end)
            with os.fdopen(read_end, "rb") as pipe:
                ready = read_line(pipe, 10, "Xvfb to start")
            if ready == str(number) and x_accepts_clients(number):
                self.env["DISPLAY"] = f":{number}"
                return
            process.kill()
            process.wait()
            self.processes.remove(process)
        raise RuntimeError("Xvfb did not start on any of 20 display numbers")

    def _start_bus(self):
        config = os.path.join(self.root, "bus.conf")
        servicedir = ""
        if self.services:
            folder = self._dir("bus-services")
            for name, argv in self.services.items():
                with open(os.path.join(folder, name + ".service"), "w") as f:
                    f.write(f"[D-BUS Service]\nName={name}\nExec={' '.join(argv)}\n")
            servicedir = f"<servicedir>{folder}</servicedir>"
        with open(config, "w") as f:
            f.write(DBUS_CONFIG.format(dir=self._dir("bus"), servicedir=servicedir))
        process = self._spawn(
            ["dbus-daemon", "--config-file", config, "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        address = read_line(process.stdout, 10, "dbus-daemon")
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        # The machine's own system bus (logind) stays out of the tests: the private bus has none
        # of its services.
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = address
        self.bus = dbus.bus.BusConnection(address)

    def _start_helper(self, script, *args):
        process = self._spawn(
            ["/usr/bin/python3", os.path.join(HERE, script), *args], stdout=subprocess.PIPE, stderr=None
        )
        if read_line(process.stdout, 10, script) != "ready":
            raise RuntimeError(f"{script} did not start")
        return process

    def start_watcher(self):
        """Starts the StatusNotifierWatcher (done at set-up unless watcher=False)."""
        self.items_log = os.path.join(self.root, "sni-items.log")
        open(self.items_log, "a").close()
        self.watcher = self._start_helper("sni_watcher.py", self.items_log)
        return self.watcher

    def start_notification_server(self):
        """Starts a notification server of the tests' own; returns a function listing the
        notifications it got, each a dict (id, summary, body, actions, hints, ...)."""
        log = os.path.join(self.root, "notifications.log")
        open(log, "a").close()
        self._start_helper("notification_server.py", log)

        def notifications():
            with open(log) as f:
                return [json.loads(line) for line in f if line.strip()]

        return notifications

    def start_inhibit_portal(self):
        """Starts a desktop portal serving Inhibit only (inhibit_portal.py); returns a function
        listing its events, each a dict (event, handle, flags, reason)."""
        return self._start_logging_helper("inhibit_portal.py", "inhibit.log")

    def start_fake_logind(self):
        """Starts logind's Inhibit on the private bus (fake_logind.py); returns a function listing
        its events, each a dict (event, lock, what, who, why, mode)."""
        return self._start_logging_helper("fake_logind.py", "logind.log")

    def start_fake_network_manager(self, metered):
        """Starts NetworkManager's Metered property on the private bus (fake_network_manager.py),
        reporting the NMMetered value given."""
        return self._start_helper("fake_network_manager.py", str(metered))

    def _start_logging_helper(self, script, name):
        log = os.path.join(self.root, name)
        open(log, "a").close()
        self._start_helper(script, log)

        def events():
            with open(log) as f:
                return [json.loads(line) for line in f if line.strip()]

        return events

    def close(self):
        for app in self.apps:
            app.stop()
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
            for stream in (process.stdin, process.stdout, process.stderr):
                if stream:
                    stream.close()
        self.processes.clear()
        if getattr(self, "root", None):
            shutil.rmtree(self.root, ignore_errors=True)

    # --- the app --------------------------------------------------------------------------

    def start_app(self, env=None, args=(), wait=True, binary=None):
        """Starts wavlet (or the program at binary) with the session's environment plus env;
        waits for its tray icon unless wait is false."""
        full_env = dict(self.env, **(env or {}))
        n = len(self.apps)
        stdout_path = os.path.join(self.root, f"wavlet-{n}.out")
        stderr_path = os.path.join(self.root, f"wavlet-{n}.err")
        with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
            process = subprocess.Popen([binary or wavlet_binary(), *args], env=full_env, stdout=out, stderr=err)
        app = App(self, process, stdout_path, stderr_path)
        self.apps.append(app)
        if wait:
            app.wait_registered()
        return app

    def run_app(self, env=None, args=(), timeout=15):
        """Runs wavlet to its end; returns (exit code, stdout, stderr)."""
        full_env = dict(self.env, **(env or {}))
        done = subprocess.run([wavlet_binary(), *args], env=full_env, capture_output=True, timeout=timeout)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    # --- the session ----------------------------------------------------------------------

    def registered_items(self):
        with open(self.items_log) as f:
            return [line.strip() for line in f if line.strip()]

    def pid_of(self, bus_name):
        try:
            bus = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
            return int(bus.GetConnectionUnixProcessID(bus_name, dbus_interface="org.freedesktop.DBus"))
        except dbus.DBusException:
            return None

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True, capture_output=True).stdout.decode()

    def run(self, argv, **kwargs):
        """Runs a command inside the session (DISPLAY, the bus, the temporary home)."""
        return subprocess.run(argv, env=self.env, **kwargs)

    def spawn(self, argv, env=None, **kwargs):
        """Starts a command inside the session; it is stopped with the session."""
        return self._spawn(argv, env=dict(self.env, **(env or {})), **kwargs)

    def settings(self):
        """The settings file as JSON, or None when it does not exist."""
        path = os.path.join(self.config_home, "wavlet", "settings.json")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return json.load(f)

    def make_tls(self, hostname="127.0.0.1"):
        """A throwaway CA and a server certificate for hostname; returns (ca, cert, key) paths."""
        folder = self._dir("tls")
        ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
        key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
        ext = os.path.join(folder, "ext.cnf")
        with open(ext, "w") as f:
            f.write(f"subjectAltName=IP:{hostname}\nbasicConstraints=CA:FALSE\n")
        quiet = dict(check=True, capture_output=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
                        "-days", "2", "-subj", "/CN=Wavlet test CA"], **quiet)
        subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                        "-subj", f"/CN={hostname}"], **quiet)
        subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                        "-out", cert, "-days", "2", "-extfile", ext], **quiet)
        return ca, cert, key

    def start_https_server(self, folder, cert, key):
        """Serves folder over HTTPS on 127.0.0.1; returns the port."""
        process = self._spawn(["/usr/bin/python3", os.path.join(HERE, "https_server.py"), folder, cert, key],
                              stdout=subprocess.PIPE)
        line = read_line(process.stdout, 10, "the HTTPS server")
        if not line.startswith("port "):
            raise RuntimeError("the HTTPS server did not start")
        return int(line.split()[1])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
