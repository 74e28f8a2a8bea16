#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The update check of Wavlet installed as a Debian package: the built .deb is installed on this
machine for the length of the test, a newer package waits in a local apt repository of the
test's own, and PackageKit (its apt backend, reading that repository only) runs on the test's
private system bus. Answers come through a notification server of the tests' own.

Needs root, since dpkg installs the package for real; the machine's dpkg state and
/var/lib/PackageKit are put back as they were. Skipped where a wavlet package is already
installed, so a listener's own copy is never replaced."""

import glob
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wavlet_harness import Desktop, wait_for  # noqa: E402

PACKAGEKITD = "/usr/libexec/packagekitd"
PK_STATE = "/var/lib/PackageKit"
APT_BACKEND = glob.glob("/usr/lib/*/packagekit-backend/libpk_backend_apt.so")


def run(*argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kwargs)


def installed_version(package):
    done = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}|${Version}", package],
                          capture_output=True, text=True)
    status, _, version = done.stdout.partition("|")
    return version if done.returncode == 0 and status.startswith("ii") else None


def dpkg(*args):
    """dpkg, waiting while another apt or dpkg holds the lock (a shared machine)."""
    deadline = time.monotonic() + 180
    while True:
        done = subprocess.run(["dpkg", *args], capture_output=True, text=True)
        if done.returncode == 0:
            return
        if "lock" not in done.stderr or time.monotonic() > deadline:
            raise AssertionError(f"dpkg {' '.join(args)} failed:\n{done.stdout}{done.stderr}")
        time.sleep(2)


def known_to_dpkg(package):
    """True for a package in any state but absent (half-installed and config-files too)."""
    done = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}", package], capture_output=True, text=True)
    return done.returncode == 0 and done.stdout.strip() not in ("", "un", "pn")


def next_version(version):
    parts = version.split(".")
    parts[-1] = str(int(parts[-1]) + 1)
    return ".".join(parts)


@unittest.skipUnless(os.geteuid() == 0, "installs a package: needs root")
@unittest.skipUnless(os.access(PACKAGEKITD, os.X_OK) and APT_BACKEND, "needs packagekit with its apt backend")
class PackageUpdateCheck(unittest.TestCase):
    def setUp(self):
        if known_to_dpkg("wavlet") or os.path.exists("/usr/bin/wavlet"):
            self.skipTest("a wavlet package is installed on this machine; it is left alone")
        build = os.environ.get("WAVLET_BUILD_DIR")
        if not build or not os.path.exists(os.path.join(build, "CPackConfig.cmake")):
            raise RuntimeError("set WAVLET_BUILD_DIR to the build folder (with CPackConfig.cmake)")
        self.tmp = tempfile.mkdtemp(prefix="wavlet-pk-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        run("cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-G", "DEB", "-B", self.folder("out"))
        deb, = glob.glob(os.path.join(self.tmp, "out", "wavlet_*.deb"))
        self.version = run("dpkg-deb", "--field", deb, "Version").stdout.strip()
        self.newer = next_version(self.version)
        self.arch = run("dpkg", "--print-architecture").stdout.strip()

        # PackageKit keeps its transaction log in /var/lib/PackageKit: what it adds goes again.
        before = set(os.listdir(PK_STATE)) if os.path.isdir(PK_STATE) else None
        self.addCleanup(self.restore_packagekit_state, before)
        # The real install: the program must be the package's, where dpkg knows it.
        self.addCleanup(self.purge)
        dpkg("--install", deb)
        self.assertEqual(installed_version("wavlet"), self.version)

        # The repository and an apt configuration that reads it alone, with lists of its own.
        self.repo = self.folder("repo")
        for name in ("lists/partial", "cache/archives/partial", "sources.list.d"):
            self.folder(name)
        with open(os.path.join(self.tmp, "sources.list"), "w") as f:
            f.write(f"deb [trusted=yes] file:{self.repo} ./\n")
        self.apt_config = os.path.join(self.tmp, "apt.conf")
        with open(self.apt_config, "w") as f:
            f.write(f'Dir::Etc::sourcelist "{self.tmp}/sources.list";\n'
                    f'Dir::Etc::sourceparts "{self.tmp}/sources.list.d";\n'
                    f'Dir::State::lists "{self.tmp}/lists";\n'
                    f'Dir::Cache "{self.tmp}/cache";\n')

        self.desk = Desktop()
        self.desk.__enter__()
        self.addCleanup(self.desk.close)
        self.notifications = self.desk.start_notification_server()
        bin_dir = self.desk._dir("bin")
        self.opened = os.path.join(self.desk.root, "opened")
        stub = os.path.join(bin_dir, "xdg-open")
        with open(stub, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{self.opened}'\n")
        os.chmod(stub, stat.S_IRWXU)
        self.env = {"PATH": bin_dir + ":" + self.desk.env["PATH"], "WAVLET_VERBOSE": "1"}

    def folder(self, relative):
        path = os.path.join(self.tmp, relative)
        os.makedirs(path, exist_ok=True)
        return path

    def purge(self):
        if known_to_dpkg("wavlet"):
            dpkg("--purge", "wavlet")

    @staticmethod
    def restore_packagekit_state(before):
        if before is None:
            shutil.rmtree(PK_STATE, ignore_errors=True)
            return
        for name in set(os.listdir(PK_STATE)) - before:
            path = os.path.join(PK_STATE, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)

    def publish(self, versions):
        """The repository holds a wavlet package of each version given; apt's lists follow."""
        for old in glob.glob(os.path.join(self.repo, "*.deb")):
            os.remove(old)
        for version in versions:
            root = self.folder(f"pkg-{version}/DEBIAN")
            with open(os.path.join(root, "control"), "w") as f:
                f.write(f"Package: wavlet\nVersion: {version}\nArchitecture: {self.arch}\n"
                        "Maintainer: Wavlet tests <tests@wavlet.invalid>\n"
                        "Description: tray player for the live radio channels of DR\n test release\n")
            run("dpkg-deb", "--build", os.path.dirname(root), os.path.join(self.repo, f"wavlet_{version}.deb"))
        packages = run("dpkg-scanpackages", ".", "/dev/null", cwd=self.repo).stdout
        with open(os.path.join(self.repo, "Packages"), "w") as f:
            f.write(packages)
        run("apt-get", "update", env=dict(os.environ, APT_CONFIG=self.apt_config))

    def start_packagekit(self):
        # --keep-environment: the daemon otherwise clears it, and with it the private bus and the
        # apt configuration.
        daemon = self.desk.spawn([PACKAGEKITD, "--backend", "apt", "--keep-environment", "--disable-timer"],
                                 env={"APT_CONFIG": self.apt_config}, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        bus = self.desk.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        wait_for(lambda: bus.NameHasOwner("org.freedesktop.PackageKit", dbus_interface="org.freedesktop.DBus"),
                 what="PackageKit on the bus")
        return daemon

    def offer_software_centre(self):
        data = self.desk.env["XDG_DATA_HOME"]
        os.makedirs(os.path.join(data, "applications"), exist_ok=True)
        with open(os.path.join(data, "applications", "test-software.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Software\nExec=true %u\n"
                    "MimeType=x-scheme-handler/appstream;\n")
        with open(os.path.join(self.desk.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/appstream=test-software.desktop\n")

    def check(self, app, count, item="Check for Updates…"):
        root = app.wait_menu(lambda r: len(r.items()) == 18)
        app.click(root.find(item))
        return wait_for(lambda: len(self.notifications()) >= count and self.notifications(),
                        what=f"notification {count}", timeout=60)[count - 1]

    def test_newer_package_up_to_date_and_no_packagekit(self):
        self.publish([self.newer])
        daemon = self.start_packagekit()
        app = self.desk.start_app(env=self.env, binary="/usr/bin/wavlet")

        # Unasked, the newer package is announced once at start; with no software centre on this
        # desktop, the notification names the command that updates it.
        shown = wait_for(self.notifications, what="the announcement at start", timeout=60)[0]
        self.assertEqual(shown["summary"], f"Wavlet {self.newer} is available")
        if self.desk.run(["xdg-mime", "query", "default", "x-scheme-handler/appstream"],
                         capture_output=True, text=True).stdout.strip():
            self.assertIn("open", shown["actions"])  # this machine has a software centre
        else:
            self.assertIn("sudo apt install --only-upgrade wavlet", shown["body"])
            self.assertEqual(shown["actions"], [])

        # Asked, with a software centre: the action opens Wavlet's page there. The lists are
        # never refreshed here (no polkit on the private bus refuses it); the cached ones answer.
        self.offer_software_centre()
        asked = self.check(app, 2)
        self.assertEqual(asked["summary"], f"Wavlet {self.newer} is available")
        self.assertIn("open", asked["actions"])
        self.assertIn("package lists not refreshed", app.stderr())
        server = self.desk.bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
        server.InvokeAction(asked["id"], "open", dbus_interface="dk.wavlet.Test")
        wait_for(lambda: os.path.exists(self.opened), what="xdg-open")
        with open(self.opened) as f:
            self.assertEqual(f.read(), "appstream://dk.wavlet.Wavlet\n")

        self.publish([])
        current = self.check(app, 3)
        self.assertEqual(current["summary"], f"Wavlet is up to date ({self.version})")
        self.assertEqual(current["actions"], [])

        daemon.terminate()
        daemon.wait(10)
        failed = self.check(app, 4)
        self.assertEqual(failed["summary"], "Could not ask the system for updates")
        self.assertIn("PackageKit", failed["body"])
        self.assertIsNone(app.process.poll())
        app.stop()

        # The same in Danish.
        danish = self.desk.start_app(env={**self.env, "LANGUAGE": "da"}, binary="/usr/bin/wavlet")
        failed = self.check(danish, 5, item="Søg efter opdateringer…")
        self.assertEqual(failed["summary"], "Kunne ikke spørge systemet om opdateringer")


if __name__ == "__main__":
    unittest.main(verbosity=2)
