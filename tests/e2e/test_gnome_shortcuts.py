#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""GNOME on Wayland with no GlobalShortcuts portal (GNOME 43 to 47): Wavlet keeps its hotkeys
as GNOME's own custom shortcuts. Real GSettings on a dconf of the session's own (dconf-service
on the private bus, its database under the temporary home), with another program's custom
shortcuts there before Wavlet starts. What gsd-media-keys would do with an entry (run its
command) is done here by hand; compositor-level keys are the desktops tests' part."""

import ast
import os
import shlex
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wavlet_harness import Desktop, wait_for  # noqa: E402

DCONF_SERVICE = "/usr/libexec/dconf-service"
TEST_PORTAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration", "hotkeys",
                           "test_portal.py")
LIST_SCHEMA = "org.gnome.settings-daemon.plugins.media-keys"
ENTRY_SCHEMA = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding"
FOLDER = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/"
THEIRS = [FOLDER + "custom0/", FOLDER + "custom1/"]
THEIR_ENTRIES = {
    THEIRS[0]: {"name": "Terminal", "binding": "<Super>t", "command": "x-terminal-emulator"},
    THEIRS[1]: {"name": "Screenshot it's", "binding": "<Alt>9", "command": "gnome-screenshot -a"},
}
GNOME_WAYLAND = {"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "wayland", "WAYLAND_DISPLAY": "wayland-test",
                 "GSETTINGS_BACKEND": "dconf"}


def ours(slot):
    return f"{FOLDER}wavlet-slot{slot}/"


def have_schemas():
    found = subprocess.run(["gsettings", "list-keys", LIST_SCHEMA], capture_output=True)
    return found.returncode == 0 and os.path.exists(DCONF_SERVICE)


@unittest.skipUnless(have_schemas(), "needs gsettings, GNOME's media-keys schemas and dconf-service "
                                      "(scripts/install-deps.sh test)")
class GnomeCustomShortcuts(unittest.TestCase):
    def setUp(self):
        self.desk = Desktop(services={"ca.desrt.dconf": [DCONF_SERVICE]})
        self.desk.__enter__()
        self.addCleanup(self.desk.close)
        self.desk.env.update(GNOME_WAYLAND)
        self.notifications = self.desk.start_notification_server()
        self.gsettings("set", LIST_SCHEMA, "custom-keybindings", repr(THEIRS))
        for path, keys in THEIR_ENTRIES.items():
            for key, value in keys.items():
                self.gsettings("set", f"{ENTRY_SCHEMA}:{path}", key, gvariant_string(value))

    # --- GSettings as any other program reads it ------------------------------------------

    def gsettings(self, *args):
        done = self.desk.run(["gsettings", *args], capture_output=True, text=True, timeout=10)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.strip()

    def listed(self):
        text = self.gsettings("get", LIST_SCHEMA, "custom-keybindings")
        return [] if text.startswith("@as") else ast.literal_eval(text)  # GVariant's text of a list

    def entry(self, path):
        return {key: ast.literal_eval(self.gsettings("get", f"{ENTRY_SCHEMA}:{path}", key))
                for key in ("name", "binding", "command")}

    def assert_theirs_untouched(self, what):
        listed = self.listed()
        self.assertEqual([p for p in listed if p in THEIRS], THEIRS, f"{what}: their order")
        self.assertEqual(listed[:2], THEIRS, f"{what}: their places at the head of the list")
        for path, keys in THEIR_ENTRIES.items():
            self.assertEqual(self.entry(path), keys, f"{what}: {path}")

    def wait_listed(self, wanted, what):
        try:
            return wait_for(lambda: self.listed() == wanted, timeout=10, what=what)
        except TimeoutError:
            self.fail(f"{what}: wanted {wanted}, have {self.listed()}")

    # --- the app --------------------------------------------------------------------------

    def start_app(self, **kwargs):
        self.app = self.desk.start_app(args=["--verbose"], **kwargs)
        return self.app

    def now_playing(self):
        run = lambda *a: self.desk.run(["playerctl", "--player=wavlet", *a], capture_output=True, text=True,
                                       timeout=10).stdout.strip()
        return run("status"), run("metadata", "xesam:title")

    def expect(self, status, title, what):
        try:
            wait_for(lambda: self.now_playing() == (status, title), timeout=10, what=what)
        except TimeoutError:
            self.fail(f"{what}: wanted {(status, title)}, have {self.now_playing()}")

    def slot_menu(self, slot):
        return self.app.menu().find("Keyboard Shortcuts").items()[slot]

    def option(self):
        return self.app.menu().find("Options").find("Hotkeys in GNOME Keyboard Settings")

    def notices(self):
        return [n for n in self.notifications() if "GNOME" in n.get("summary", "")]

    def test_slots_become_gnome_shortcuts_that_follow_the_menu_and_leave_other_entries_alone(self):
        app = self.start_app()
        wavlet = os.environ["WAVLET_BINARY"]
        self.wait_listed(THEIRS + [ours(1), ours(2), ours(3)], "the three default slots listed after theirs")
        self.assertIn("GNOME's custom shortcuts through GSettings (DConfSettingsBackend)", app.stderr())
        self.assertTrue(os.path.exists(os.path.join(self.desk.config_home, "dconf", "user")), "kept on disk")
        self.assertIn("through GNOME's custom shortcuts", app.stderr())
        self.assertIn("portal offers no global shortcuts", app.stderr())
        for slot, channel in ((1, "DR P1"), (2, "DR P2"), (3, "DR P3")):
            entry = self.entry(ours(slot))
            self.assertEqual(entry["name"], f"Wavlet: {channel}")
            self.assertEqual(entry["binding"], f"<Alt>{slot}")
            self.assertEqual(shlex.split(entry["command"]), [wavlet, "--hotkey", str(slot)])
        self.assert_theirs_untouched("after binding")
        wait_for(lambda: self.notices(), what="the notice where the hotkeys are")
        self.assertIn("Custom Shortcuts", self.notices()[0]["body"])

        # What gsd-media-keys does on Alt+1: run the entry's command.
        self.assertEqual(self.desk.run(shlex.split(self.entry(ours(1))["command"]), timeout=20).returncode, 0)
        self.expect("Playing", "DR P1", "the entry of Alt+1 plays DR P1")

        # The listener moves Alt+2's entry to another key in GNOME Settings; it stays theirs.
        self.gsettings("set", f"{ENTRY_SCHEMA}:{ours(2)}", "binding", "'<Super>2'")
        app.click(self.slot_menu(0).find("DR P6"))
        wait_for(lambda: self.entry(ours(1))["name"] == "Wavlet: DR P6", what="slot 0's entry renamed")
        app.click(self.slot_menu(1).find("DR P8"))
        wait_for(lambda: self.entry(ours(2))["name"] == "Wavlet: DR P8", what="slot 1's entry renamed")
        self.assertEqual(self.entry(ours(2))["binding"], "<Super>2", "the listener's key is kept")
        app.click(self.slot_menu(2).find("None"))
        self.wait_listed(THEIRS + [ours(1), ours(2)], "a cleared slot's entry leaves the list")
        self.assertEqual(self.entry(ours(3)), {"name": "", "binding": "", "command": ""}, "and its keys go")
        app.click(self.slot_menu(4).find("DR P4 København"))
        self.wait_listed(THEIRS + [ours(1), ours(2), ours(5)], "a newly bound slot is added")
        self.assertEqual(self.entry(ours(5))["binding"], "<Alt>5")
        self.assert_theirs_untouched("after rebinding")
        self.assertEqual(self.desk.run(shlex.split(self.entry(ours(1))["command"]), timeout=20).returncode, 0)
        self.expect("Playing", "DR P6", "Alt+1's entry now plays DR P6")

        # Switched off: every entry of ours goes, theirs stay.
        self.assertTrue(self.option().checked)
        app.click(self.option())
        self.wait_listed(THEIRS, "switched off, only their entries are left")
        self.assert_theirs_untouched("after switching off")
        self.assertIs(self.desk.settings()["desktopShortcuts"], False)

        # The next run keeps it off; switched on again, the entries come back, told about once.
        app.stop()
        self.assert_theirs_untouched("after quitting")
        app = self.start_app()
        time.sleep(1)
        self.assertEqual(self.listed(), THEIRS, "off stays off in the next run")
        self.assertFalse(self.option().checked)
        app.click(self.option())
        self.wait_listed(THEIRS + [ours(1), ours(2), ours(5)], "switched on, the entries are back")
        app.stop()
        self.assert_theirs_untouched("after the second run")
        self.assertEqual(len(self.notices()), 1, "the notice is given once")

    def test_entries_left_by_an_earlier_run_keep_their_place_and_a_changed_key(self):
        app = self.start_app()
        self.wait_listed(THEIRS + [ours(1), ours(2), ours(3)], "the first run's entries")
        app.stop()
        # Between runs the listener puts Wavlet's Alt+2 first and gives it another key; a stray
        # entry under Wavlet's marker (a slot no longer bound) sits between theirs.
        moved = [ours(2), THEIRS[0], ours(3), ours(1), THEIRS[1]]
        self.gsettings("set", LIST_SCHEMA, "custom-keybindings", repr(moved))
        self.gsettings("set", f"{ENTRY_SCHEMA}:{ours(2)}", "binding", "'<Control><Alt>2'")
        app = self.start_app()
        app.click(self.slot_menu(2).find("None"))
        self.wait_listed([ours(2), THEIRS[0], ours(1), THEIRS[1]], "only the cleared slot's entry left")
        self.assertEqual(self.entry(ours(2))["binding"], "<Control><Alt>2")
        self.assert_theirs_untouched_in(self.listed())

    def test_a_portal_that_refuses_the_shortcuts_on_gnome_leaves_gnomes_own_shortcuts(self):
        # GNOME 43 with another desktop's portal backend installed offers GlobalShortcuts and
        # then refuses; a cancelled dialog on GNOME 48 ends the same way.
        portal = self.desk.spawn(["/usr/bin/python3", TEST_PORTAL, "--refuse=bind-response"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE)
        self.assertEqual(portal.stdout.readline().decode().strip(), "ready")
        app = self.start_app()
        self.wait_listed(THEIRS + [ours(1), ours(2), ours(3)], "GNOME's shortcuts after the portal's refusal")
        self.assertIn("using GNOME's custom shortcuts instead", app.stderr())
        self.assertEqual(self.entry(ours(2))["name"], "Wavlet: DR P2")
        self.assertEqual(self.desk.run(shlex.split(self.entry(ours(2))["command"]), timeout=20).returncode, 0)
        self.expect("Playing", "DR P2", "the entry of Alt+2 plays DR P2")
        # Offered from the next rebuild of the menu on (here: the channel that started playing).
        wait_for(lambda: self.option() is not None, what="the switch offered once GNOME's shortcuts serve")

    def assert_theirs_untouched_in(self, listed):
        self.assertEqual([p for p in listed if p in THEIRS], THEIRS)
        for path, keys in THEIR_ENTRIES.items():
            self.assertEqual(self.entry(path), keys, path)


def gvariant_string(text):
    """A GVariant text literal of text."""
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


if __name__ == "__main__":
    unittest.main(verbosity=2)
