#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Alt+1..Alt+5 from outside the app, as a user presses them: XTEST key presses (xdotool) into
the private X server, and on a Wayland-like session the GlobalShortcuts portal (a test portal
of our own on the private bus). What they do is read back through MPRIS with playerctl."""

import os
import subprocess
import sys
import time
import unittest

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wavlet_harness import Desktop, read_line, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_PORTAL = os.path.join(HERE, "..", "integration", "hotkeys", "test_portal.py")
PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
PORTAL_CONTROL = "org.wavlet.test.PortalControl"


class HotkeySession:
    """Helpers shared by the X11 and the portal tests."""

    def start(self, env=None, args=(), before_app=None, wait_for_icon=True):
        self.desk = Desktop()
        self.desk.__enter__()
        self.addCleanup(self.desk.close)
        if before_app:
            before_app()
        self.app = self.desk.start_app(env=env, args=args, wait=wait_for_icon)
        wait_for(lambda: "wavlet" in self.playerctl("--list-all"), what="the MPRIS player")

    def playerctl(self, *args):
        done = self.desk.run(["playerctl", *args], capture_output=True, text=True, timeout=10)
        return done.stdout.strip()

    def now_playing(self):
        """(status, title) as the desktop's media controls see them."""
        return (self.playerctl("--player=wavlet", "status"),
                self.playerctl("--player=wavlet", "metadata", "xesam:title"))

    def expect(self, status, title, what):
        try:
            wait_for(lambda: self.now_playing() == (status, title), timeout=10, what=what)
        except TimeoutError:
            self.fail(f"{what}: wanted {(status, title)}, have {self.now_playing()}")

    def key(self, combination):
        self.desk.xdotool("key", combination)


class X11Hotkeys(HotkeySession, unittest.TestCase):
    def test_alt_digits_play_pause_resume_switch_and_skip_unbound_slots(self):
        self.start()
        self.key("alt+1")
        self.expect("Playing", "DR P1", "Alt+1 plays slot 0's channel")
        self.key("alt+1")
        self.expect("Paused", "DR P1", "a second Alt+1 pauses it")
        self.key("alt+1")
        self.expect("Playing", "DR P1", "a third Alt+1 resumes it")
        self.key("alt+2")
        self.expect("Playing", "DR P2", "Alt+2 switches to slot 1's channel")
        # Slot 3 is unbound: Alt+4 must change nothing, so the Alt+2 after it pauses DR P2.
        self.key("alt+4")
        self.key("alt+2")
        self.expect("Paused", "DR P2", "Alt+4 did nothing")
        checked = [i.label for i in self.app.menu().items() if i.checked]
        self.assertEqual(checked, ["DR P2"])

    def test_hotkeys_work_with_numlock_and_capslock_on(self):
        self.start()
        self.key("Num_Lock")
        self.key("alt+1")
        self.expect("Playing", "DR P1", "Alt+1 with NumLock on")
        self.key("Caps_Lock")
        self.key("alt+1")
        self.expect("Paused", "DR P1", "Alt+1 with NumLock and CapsLock on")
        self.key("Num_Lock")
        self.key("alt+3")
        self.expect("Playing", "DR P3", "Alt+3 with CapsLock on")

    def test_a_held_key_toggles_once(self):
        self.start()
        follow = self.desk.spawn(["playerctl", "--player=wavlet", "--follow", "status"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        os.set_blocking(follow.stdout.fileno(), False)
        self.desk.xdotool("keydown", "alt+1")
        time.sleep(1.5)  # past the repeat delay: the server repeats the key a dozen times
        self.desk.xdotool("keyup", "alt+1")
        self.expect("Playing", "DR P1", "the held Alt+1 played DR P1")
        time.sleep(0.5)
        changes = (follow.stdout.read() or b"").decode().split()
        # playerctl prints the state it starts with, then every change.
        self.assertEqual([c for c in changes if c != "Stopped"], ["Playing"], changes)

    def test_alt3_held_by_another_program_stays_with_it_and_alt1_still_works(self):
        holder = {}

        def grab_alt3():
            # Key 3 by position (X key code 12) with Alt (Mod1 on this server), as a rival tool grabs it.
            process = self.desk.spawn([os.environ["WAVLET_X11_KEY_HOLDER"], "12", "0x08"],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            self.assertEqual(read_line(process.stdout, 10, "the key holder"), "granted")
            holder["process"] = process

        self.start(args=["--verbose"], before_app=grab_alt3)
        self.key("alt+3")
        self.key("alt+1")
        self.expect("Playing", "DR P1", "Alt+1 plays while Alt+3 is taken")
        self.assertEqual(read_line(holder["process"].stdout, 5, "the holder's press"), "press")
        self.assertIn("Alt+3 is taken by another application", self.app.stderr())

    def test_rebinding_slot_0_in_the_menu_changes_the_very_next_alt1(self):
        self.start()
        root = self.app.menu()
        slot0 = root.find("Keyboard Shortcuts").items()[0]
        self.app.click(slot0.find("DR P6"))
        self.app.wait_menu(lambda r: r.find("Keyboard Shortcuts").items()[0].label == "Alt+1: DR P6",
                           what="slot 0 bound to DR P6")
        self.key("alt+1")
        self.expect("Playing", "DR P6", "Alt+1 plays the newly bound channel")


class PortalHotkeys(HotkeySession, unittest.TestCase):
    """A Wayland session whose desktop portal offers GlobalShortcuts."""

    def start_portal(self, *args):
        process = self.desk.spawn(["/usr/bin/python3", TEST_PORTAL, *args], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        self.assertEqual(read_line(process.stdout, 10, "the test portal"), "ready")

    def bound(self):
        import json

        control = self.desk.bus.get_object(PORTAL_NAME, PORTAL_PATH)
        return json.loads(str(control.Bound(dbus_interface=PORTAL_CONTROL)))

    def test_app_binds_five_shortcuts_and_the_third_plays_slot_2(self):
        self.start(env={"XDG_SESSION_TYPE": "wayland", "WAYLAND_DISPLAY": "wayland-test", "LANGUAGE": "da"},
                   before_app=self.start_portal)
        shortcuts = wait_for(lambda: self.bound()["shortcuts"], what="the shortcuts to be bound")
        self.assertEqual(self.bound()["bind_calls"], 1)
        self.assertEqual([s["preferred_trigger"] for s in shortcuts], ["ALT+1", "ALT+2", "ALT+3", "ALT+4", "ALT+5"])
        self.assertEqual(shortcuts[0]["description"], "Afspil kanalen med genvejstast 1")

        control = self.desk.bus.get_object(PORTAL_NAME, PORTAL_PATH)

        def press(shortcut):
            # A key press and its release, as the portal reports them.
            control.Activate(shortcut["id"], dbus_interface=PORTAL_CONTROL)
            control.Deactivate(shortcut["id"], dbus_interface=PORTAL_CONTROL)

        press(shortcuts[2])
        self.expect("Playing", "DR P3", "the third shortcut plays slot 2's channel")
        # The portal owns the shortcuts here; an X grab as well would make this Alt+3 pause DR P3
        # and the activation after it resume it.
        self.key("alt+3")
        press(shortcuts[2])
        self.expect("Paused", "DR P3", "the third shortcut again pauses DR P3")
        press(shortcuts[0])
        self.expect("Playing", "DR P1", "the first shortcut switches to slot 0's channel")


    def test_x_grabs_hold_the_keys_while_the_desktop_asks_and_after_a_cancel(self):
        for answer in (0, 1):
            with self.subTest(answer=("added", "cancelled")[answer]):
                self.start(env={"XDG_SESSION_TYPE": "wayland", "WAYLAND_DISPLAY": "wayland-test"},
                           before_app=lambda: self.start_portal("--ask"))
                notifications = self.desk.start_notification_server()
                wait_for(lambda: self.bound()["bind_calls"] == 1, what="the portal asked to bind")
                self.key("alt+1")
                self.expect("Playing", "DR P1", "Alt+1 plays while the desktop's dialog waits")
                control = self.desk.bus.get_object(PORTAL_NAME, PORTAL_PATH)
                control.Answer(dbus.UInt32(answer), dbus_interface=PORTAL_CONTROL)
                if answer == 0:
                    time.sleep(1)
                    # The portal has the keys: a grab still held would pause DR P1 here.
                    self.key("alt+1")
                    time.sleep(1)
                    self.assertEqual(self.now_playing(), ("Playing", "DR P1"), "the X grab was let go")
                    control.Activate("hotkey-alt-2", dbus_interface=PORTAL_CONTROL)
                    self.expect("Playing", "DR P2", "the portal's shortcut plays slot 1's channel")
                    self.assertEqual(notifications(), [])
                else:
                    self.key("alt+2")
                    self.expect("Playing", "DR P2", "cancelled, the X grabs keep serving")
                    wait_for(notifications, what="the notice that the hotkeys were not added")
                    self.assertEqual(len(notifications()), 1)
                    self.assertIn("not added", notifications()[0]["body"])
                self.desk.close()


class HotkeysFromOutside(HotkeySession, unittest.TestCase):
    """`wavlet --hotkey N` and ActivateAction("play-hotkey", [<int32 N>]), what a desktop's own
    shortcut runs or calls where Wavlet cannot hold the keys itself."""

    def hotkey_command(self, *args):
        return self.desk.run_app(args=args)

    def activate_action(self, name, parameter):
        wavlet = self.desk.bus.get_object("dk.wavlet.Wavlet", "/dk/wavlet/Wavlet")
        wavlet.ActivateAction(name, parameter, {}, dbus_interface="org.freedesktop.Application", timeout=10)

    def test_hotkey_command_plays_the_slot_in_the_running_wavlet_and_bad_numbers_change_nothing(self):
        self.start()
        code, _, err = self.hotkey_command("--hotkey", "3")
        self.assertEqual((code, err), (0, ""))
        self.expect("Playing", "DR P3", "`wavlet --hotkey 3` plays slot 2's channel")
        code, _, _ = self.hotkey_command("--hotkey=1")
        self.assertEqual(code, 0)
        self.expect("Playing", "DR P1", "`wavlet --hotkey=1` switches to slot 0's channel")

        for args in (["--hotkey", "9"], ["--hotkey", "0"], ["--hotkey", "6"], ["--hotkey", "x"], ["--hotkey", "1x"],
                     ["--hotkey", "-1"], ["--hotkey", ""], ["--hotkey=07"], ["--hotkey"]):
            with self.subTest(args=args):
                code, out, err = self.hotkey_command(*args)
                self.assertNotEqual(code, 0)
                self.assertEqual(out, "")
                self.assertRegex(err, r"^wavlet: .*hotkey.*1 to 5\n$")
        time.sleep(0.5)
        self.assertEqual(self.now_playing(), ("Playing", "DR P1"), "a refused number pressed nothing")
        self.assertEqual(len(self.desk.registered_items()), 1, "no second Wavlet started")

    def test_activate_action_plays_the_slot_and_refuses_any_other_parameter(self):
        self.start()
        self.activate_action("play-hotkey", [dbus.Int32(2)])
        self.expect("Playing", "DR P2", "play-hotkey 2 plays slot 1's channel")
        self.activate_action("play-pause", [])
        self.expect("Paused", "DR P2", "play-pause still pauses")
        refused = [
            ("play-hotkey", []),
            ("play-hotkey", [dbus.Int32(0)]),
            ("play-hotkey", [dbus.Int32(6)]),
            ("play-hotkey", [dbus.Int32(-3)]),
            ("play-hotkey", [dbus.String("1")]),
            ("play-hotkey", [dbus.Double(1.0)]),
            ("play-hotkey", [dbus.Int32(1), dbus.Int32(1)]),
            ("play-channel", [dbus.Int32(1)]),
        ]
        for name, parameter in refused:
            with self.subTest(name=name, parameter=parameter):
                with self.assertRaises(dbus.exceptions.DBusException) as caught:
                    self.activate_action(name, parameter)
                self.assertEqual(caught.exception.get_dbus_name(), "org.freedesktop.DBus.Error.InvalidArgs")
        time.sleep(0.5)
        self.assertEqual(self.now_playing(), ("Paused", "DR P2"), "a refused call pressed nothing")

    def test_hotkey_command_with_no_wavlet_running_starts_one_that_plays_the_slot(self):
        self.desk = Desktop()
        self.desk.__enter__()
        self.addCleanup(self.desk.close)
        self.app = self.desk.start_app(args=["--hotkey", "2"])
        self.expect("Playing", "DR P2", "the Wavlet started by `wavlet --hotkey 2` plays slot 1's channel")

    def test_the_bus_starts_wavlet_for_the_hotkey_command_from_its_service_file(self):
        # As installed: dk.wavlet.Wavlet is activatable, so the call itself starts Wavlet, and the
        # call the bus held meanwhile reaches it.
        self.desk = Desktop(services={"dk.wavlet.Wavlet": [os.environ["WAVLET_BINARY"]]})
        self.desk.__enter__()
        self.addCleanup(self.desk.close)
        code, _, err = self.desk.run_app(args=["--hotkey", "3"], timeout=30)
        self.assertEqual((code, err), (0, ""))
        self.expect("Playing", "DR P3", "the Wavlet the bus started plays slot 2's channel")


class HeadlessHotkeys(HotkeySession, unittest.TestCase):
    def test_without_any_display_there_are_no_hotkeys_and_the_rest_runs(self):
        def no_display():
            del self.desk.env["DISPLAY"]

        self.start(env={"QT_QPA_PLATFORM": "offscreen"}, args=["--verbose"], before_app=no_display,
                   wait_for_icon=False)
        wait_for(lambda: "hotkeys: none in this session" in self.app.stderr(), what="the hotkey choice")
        self.assertEqual(self.playerctl("--player=wavlet", "status"), "Stopped")
        self.assertIsNone(self.app.process.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
