# SPDX-License-Identifier: GPL-3.0-or-later
"""The end-to-end tests' session: the real binary on its own Xvfb, its own dbus-daemon (a config
of ours, with no service folders, so nothing auto-starts) and its own HOME and XDG folders, with
a StatusNotifierWatcher of ours registered before the app starts. What it has in common with the
desktops' sessions is in tests/harness/private_session.py.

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
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
from private_session import (  # noqa: E402,F401
    DBUSMENU,
    SNI,
    App,
    MenuNode,
    PrivateSession,
    SignalRecorder,
    free_port,
    playback_host,
    read_line,
    wait_for,
    wavlet_binary,
    x_accepts_clients,
)


class Desktop(PrivateSession):
    """A private desktop session: Xvfb, a session bus, a tray watcher, a temporary home."""

    def __init__(self, watcher=True, screen="1024x768x24", services=None):
        """services: {bus name: argv} the bus starts when a message is sent to that name."""
        super().__init__("e2e", screen)
        self.services = services or {}
        self.with_watcher = watcher

    def open(self):
        super().open()
        self.env["QT_QPA_PLATFORM"] = "xcb"
        self.start_xvfb()
        self.start_bus(services=self.services, system_bus="session")
        if self.with_watcher:
            self.start_watcher()

    def _start_helper(self, script, *args):
        process = self.spawn(["/usr/bin/python3", os.path.join(HERE, script), *args], stdout=subprocess.PIPE)
        if read_line(process.stdout, 10, script) != "ready":
            raise RuntimeError(f"{script} did not start")
        return process

    def start_watcher(self):
        """Starts the StatusNotifierWatcher (done at set-up unless watcher=False)."""
        self.items_log = os.path.join(self.root, "sni-items.log")
        open(self.items_log, "a").close()
        self.watcher = self._start_helper("sni_watcher.py", self.items_log)
        return self.watcher

    def registered_items(self):
        """Every item the watcher took since its start (or since the log was emptied), gone
        ones too: a second instance that registered at all shows."""
        with open(self.items_log) as f:
            return [line.strip() for line in f if line.strip()]

    def start_notification_server(self):
        """Starts a notification server of the tests' own; returns a function listing the
        notifications it got, each a dict (id, summary, body, actions, hints, ...)."""
        return self._start_logging_helper("notification_server.py", "notifications.log")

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
        process = self.spawn(["/usr/bin/python3", os.path.join(HERE, "https_server.py"), folder, cert, key],
                             stdout=subprocess.PIPE)
        line = read_line(process.stdout, 10, "the HTTPS server")
        if not line.startswith("port "):
            raise RuntimeError("the HTTPS server did not start")
        return int(line.split()[1])
