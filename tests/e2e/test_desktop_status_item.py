#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The status item as a StatusNotifierItem host sees it: its properties and change signals, the
label beside the icon, middle-click and scroll, and the menu over com.canonical.dbusmenu with
its ids, check marks and signals. The real binary in a private session with our test watcher."""

import os
import re
import subprocess
import sys
import time
import unittest

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from origin import Origin  # noqa: E402
from wavlet_harness import Desktop, wait_for  # noqa: E402


def flat(node, into=None):
    """Every item below node as {id: node}."""
    into = {} if into is None else into
    for child in node.children:
        into[child.id] = child
        flat(child, into)
    return into


class StatusItem(unittest.TestCase):
    def setUp(self):
        self.desk = Desktop()
        self.desk.__enter__()
        self.addCleanup(self.desk.close)
        # The channels chosen here really play: a stream that cannot be reached would change the
        # icon and tooltip to "reconnecting" in the middle of the signals under test.
        origin = Origin.start(self.desk.spawn, os.path.join(self.desk.root, "origin"), "p1,p3")
        self.app = self.desk.start_app(
            args=["--verbose"], env={"WAVLET_STREAM_HOST": origin.stream_host, "WAVLET_CA_FILE": origin.ca_file})
        self.root = self.app.wait_menu(lambda r: len(r.items()) == 18, what="the first menu")

    def playerctl(self, *args):
        done = self.desk.run(["playerctl", "--player=wavlet", *args], capture_output=True, text=True, timeout=10)
        return done.stdout.strip()

    def test_item_says_who_it_is_and_that_it_is_a_menu(self):
        prop = self.app.item_property
        self.assertEqual(str(prop("Id")), "dk.wavlet.Wavlet")
        self.assertEqual(str(prop("Title")), "Wavlet")
        self.assertEqual(str(prop("Category")), "ApplicationStatus")
        self.assertEqual(str(prop("Status")), "Active")
        self.assertEqual(bool(prop("ItemIsMenu")), True)
        self.assertEqual(str(prop("Menu")), "/MenuBar")
        pixmaps = prop("IconPixmap")
        self.assertTrue(pixmaps)
        for width, height, data in pixmaps:
            self.assertEqual(len(data), width * height * 4)
        tooltip = prop("ToolTip")
        self.assertEqual(str(tooltip[2]), "Wavlet")
        self.assertEqual(str(prop("XAyatanaLabel")), "")

    def test_label_names_the_channel_and_changes_are_signalled_once(self):
        signals = self.app.signals()
        self.addCleanup(signals.close)
        self.app.click(self.root.find("DR P1"))
        wait_for(lambda: str(self.app.item_property("XAyatanaLabel")) == " DR P1", what="the label")
        self.assertEqual(str(self.app.item_property("XAyatanaLabelGuide")), " DR P1")
        self.assertEqual(str(self.app.item_property("ToolTip")[3]), "DR P1")
        signals.pump(0.5)
        members = signals.members()
        self.assertEqual(members.count("NewXAyatanaLabel"), 1, members)
        labels = [args for _, member, args in signals.received if member == "NewXAyatanaLabel"]
        self.assertEqual([str(a) for a in labels[0]], [" DR P1", " DR P1"])
        self.assertEqual(members.count("NewToolTip"), 1, members)
        self.assertNotIn("LayoutUpdated", members)
        self.assertNotIn("NewTitle", members)
        self.assertNotIn("NewStatus", members)

        # A rebuild that changes nothing the item shows sends none of its signals.
        signals.clear()
        self.app.menu_call("AboutToShow", 0)
        launch = self.app.menu().find("Launch at Login")
        self.app.click(launch)
        self.app.wait_menu(lambda r: r.find("Launch at Login").checked, what="launch at login on")
        signals.pump(0.5)
        item_signals = [m for i, m, _ in signals.received if i == "org.kde.StatusNotifierItem"]
        self.assertEqual(item_signals, [])

    def scroll_as(self, program, delta, orientation="vertical"):
        """Scroll called by a process that names itself as the host's program does (its
        /proc/PID/comm, which is what the item reads of a caller)."""
        script = ("import ctypes, sys, dbus\n"
                  "ctypes.CDLL(None).prctl(15, sys.argv[1].encode(), 0, 0, 0)\n"
                  "bus = dbus.bus.BusConnection(sys.argv[2])\n"
                  "bus.get_object(sys.argv[3], sys.argv[4]).Scroll(int(sys.argv[5]), sys.argv[6],"
                  " dbus_interface='org.kde.StatusNotifierItem')\n")
        done = self.desk.run(["/usr/bin/python3", "-c", script, program, self.desk.env["DBUS_SESSION_BUS_ADDRESS"],
                              self.app.service, self.app.item_path, str(delta), orientation],
                             capture_output=True, text=True, timeout=10)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_scroll_up_is_louder_whichever_host_sends_it(self):
        def volume():
            return round(float(self.playerctl("volume") or "nan"), 2)

        self.assertEqual(volume(), 1.0)
        # What each host sends for one notch of the wheel, up and down: Plasma the wheel's angle
        # (Qt, +120 up), GNOME's extension Clutter's delta and Xfce's tray GTK's (1 a step, +1
        # down). A host we do not know is read as the protocol's reference host, Plasma.
        expected = 1.0
        for program, up, down in (("plasmashell", 120, -120), ("gnome-shell", -1, 1), ("xfce4-panel", -1, 1),
                                  ("wrapper-2.0", -1, 1), ("some-panel", 120, -120)):
            self.scroll_as(program, 2 * down)
            expected = round(expected - 0.1, 2)
            wait_for(lambda: volume() == expected, what=f"two notches down from {program}")
            self.scroll_as(program, up)
            expected = round(expected + 0.05, 2)
            wait_for(lambda: volume() == expected, what=f"one notch up from {program}")
        self.scroll_as("plasmashell", 120, "horizontal")
        time.sleep(0.3)  # a horizontal scroll is not the volume
        self.assertEqual(volume(), expected)

    def popup_windows(self):
        """Wavlet's windows shown on the display now, as (width, height)."""
        done = self.desk.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.process.pid)],
                             capture_output=True, text=True, timeout=10)
        sizes = []
        for window in done.stdout.split():
            info = self.desk.run(["xdotool", "getwindowgeometry", window], capture_output=True, text=True).stdout
            size = re.search(r"Geometry: (\d+)x(\d+)", info)
            if size:
                sizes.append((int(size.group(1)), int(size.group(2))))
        return [s for s in sizes if s[0] >= 80 and s[1] >= 150]

    def test_activate_and_context_menu_ask_the_hosts_to_open_the_exported_menu(self):
        # Started beside a watcher, the app has no widgets to draw a menu of its own: it asks the
        # hosts that show its exported menu to open it.
        with open(f"/proc/{self.app.process.pid}/maps") as maps:
            self.assertNotIn("libQt6Widgets", maps.read())
        signals = self.app.signals()
        self.addCleanup(signals.close)
        for method in ("Activate", "ContextMenu"):
            signals.clear()
            self.app.call_item(method, 40, 40)
            wait_for(lambda: [args for _, member, args in signals.pump(0.1) if member == "ItemActivationRequested"],
                     5, what=f"ItemActivationRequested after {method}")
            requested = [args for _, member, args in signals.received if member == "ItemActivationRequested"]
            self.assertEqual(int(requested[0][0]), 0, "the root menu")
        self.assertEqual(self.popup_windows(), [])
        self.assertIsNone(self.app.process.poll())

    def test_middle_click_pauses_and_resumes_the_current_channel(self):
        self.app.call_item("SecondaryActivate", 0, 0)  # no channel yet: nothing
        self.assertIsNone(self.app.process.poll())
        self.assertEqual(self.playerctl("status"), "Stopped")
        self.assertEqual(str(self.app.item_property("XAyatanaLabel")), "")

        self.app.click(self.root.find("DR P3"))
        wait_for(lambda: self.playerctl("status") == "Playing", what="playing")
        playing_icon = [bytes(data) for _, _, data in self.app.item_property("IconPixmap")]
        self.assertEqual(str(self.app.item_property("IconName")), "dk.wavlet.Wavlet-tray")
        signals = self.app.signals()
        self.addCleanup(signals.close)
        self.app.call_item("SecondaryActivate", 0, 0)
        wait_for(lambda: self.playerctl("status") == "Paused", what="paused by the middle click")
        # Paused shows in the icon, so the theme icon, which cannot show it, is not named.
        self.assertEqual(str(self.app.item_property("IconName")), "")
        self.assertNotEqual([bytes(data) for _, _, data in self.app.item_property("IconPixmap")], playing_icon)
        self.assertEqual(str(self.app.item_property("ToolTip")[3]), "DR P3 — Paused")
        self.app.call_item("SecondaryActivate", 0, 0)
        wait_for(lambda: self.playerctl("status") == "Playing", what="resumed by the middle click")
        wait_for(lambda: str(self.app.item_property("IconName")) == "dk.wavlet.Wavlet-tray", what="the plain icon")
        self.assertEqual([bytes(data) for _, _, data in self.app.item_property("IconPixmap")], playing_icon)
        signals.pump(0.3)
        self.assertEqual(signals.members().count("NewIcon"), 2, signals.members())
        self.assertEqual(str(self.app.item_property("XAyatanaLabel")), " DR P3")

    def test_menu_keeps_its_ids_and_sends_only_changed_check_marks(self):
        raw = self.app.menu_call("GetLayout", 0, -1, dbus.Array([], signature="s"))
        revision = int(raw[0])
        before = flat(self.root)
        p1 = self.root.find("DR P1")
        quit_item = self.root.items()[-1]
        self.assertEqual([[str(k) for k in keys] for keys in p1.props["shortcut"]], [["Alt", "1"]])
        self.assertEqual([[str(k) for k in keys] for keys in quit_item.props["shortcut"]], [["Control", "q"]])
        self.assertEqual(str(self.root.find("P4 Regional").props["children-display"]), "submenu")
        self.assertEqual(str(self.app.menu_call("GetProperty", p1.id, "label")), "DR P1")
        group = self.app.menu_call("GetGroupProperties", dbus.Array([p1.id, quit_item.id], signature="i"),
                                   dbus.Array(["label"], signature="s"))
        self.assertEqual({int(i): str(props["label"]) for i, props in group}, {p1.id: "DR P1", quit_item.id: "Quit"})
        self.assertEqual(list(self.app.menu_call("EventGroup", dbus.Array([], signature="(isvu)"))), [])
        self.assertFalse(self.app.menu_call("AboutToShow", p1.id))
        _, errors = self.app.menu_call("AboutToShowGroup", dbus.Array([p1.id, 99999], signature="i"))
        self.assertEqual(list(errors), [99999])

        signals = self.app.signals()
        self.addCleanup(signals.close)
        fyn = self.root.find("DR P4 Fyn")
        self.app.click(fyn)
        root = self.app.wait_menu(lambda r: r.find("DR P4 Fyn").checked, what="DR P4 Fyn checked")
        self.app.click(root.find("DR P2"))
        root = self.app.wait_menu(lambda r: r.find("DR P2").checked, what="DR P2 checked")
        signals.pump(0.5)

        after = flat(root)
        self.assertEqual({i: n.label for i, n in after.items()}, {i: n.label for i, n in before.items()})
        self.assertEqual(int(self.app.menu_call("GetLayout", 0, -1, dbus.Array([], signature="s"))[0]), revision)
        menu_signals = [(m, a) for i, m, a in signals.received if i == "com.canonical.dbusmenu"]
        self.assertEqual([m for m, _ in menu_signals], ["ItemsPropertiesUpdated", "ItemsPropertiesUpdated"])
        # The second change: DR P2 checked, DR P4 Fyn no longer, which says so with its toggle
        # type kept (a host that made a check box of it keeps the box, and Qt's importer the check).
        updated, removed = menu_signals[1][1]
        self.assertEqual({int(i): (str(props["toggle-type"]), int(props["toggle-state"]))
                          for i, props in updated if "toggle-state" in props},
                         {root.find("DR P2").id: ("checkmark", 1), fyn.id: ("checkmark", 0)})
        self.assertEqual(list(removed), [])

    def test_depth_limits_the_layout_and_unknown_ids_are_errors(self):
        p4 = self.root.find("P4 Regional")
        _, layout = self.app.menu_call("GetLayout", p4.id, 0, dbus.Array(["label"], signature="s"))
        self.assertEqual(int(layout[0]), p4.id)
        self.assertEqual(dict(layout[1]), {"label": "P4 Regional"})
        self.assertEqual(len(layout[2]), 0)
        _, layout = self.app.menu_call("GetLayout", 0, 1, dbus.Array([], signature="s"))
        self.assertEqual(len(layout[2]), 18)
        self.assertTrue(all(len(child[2]) == 0 for child in layout[2]))
        with self.assertRaises(dbus.DBusException):
            self.app.menu_call("GetLayout", 99999, -1, dbus.Array([], signature="s"))
        with self.assertRaises(dbus.DBusException):
            self.app.menu_call("GetProperty", p4.id, "no-such-property")


class PanelRestart(unittest.TestCase):
    def test_item_registers_again_with_a_new_watcher_and_keeps_its_menu(self):
        with Desktop() as desk:
            app = desk.start_app()
            root = app.wait_menu(lambda r: len(r.items()) == 18)
            app.click(root.find("DR P2"))
            app.wait_menu(lambda r: r.find("DR P2").checked)
            desk.watcher.terminate()
            desk.watcher.wait()
            open(desk.items_log, "w").close()
            desk.start_watcher()
            app.wait_registered()
            self.assertTrue(app.menu().find("DR P2").checked)
            self.assertEqual(str(app.item_property("XAyatanaLabel")), " DR P2")


if __name__ == "__main__":
    unittest.main(verbosity=2)
