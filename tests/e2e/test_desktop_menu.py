#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The tray menu as a desktop host sees it: read over com.canonical.dbusmenu from the real
binary in a private session, and clicked the way a panel clicks it."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wavlet_harness import Desktop, wait_for, wavlet_binary  # noqa: E402

P4 = ["DR P4 København", "DR P4 Sjælland", "DR P4 Bornholm", "DR P4 Fyn", "DR P4 Midtvest",
      "DR P4 Nordjylland", "DR P4 Syd", "DR P4 Trekanten", "DR P4 Østjylland", "DR P4 Esbjerg"]
P5 = ["DR P5 København", "DR P5 Sjælland", "DR P5 Bornholm", "DR P5 Fyn", "DR P5 Midtvest",
      "DR P5 Nordjylland", "DR P5 Syd", "DR P5 Trekanten", "DR P5 Østjylland"]
ALL = ["DR P1", "DR P2", "DR P3", "DR P6", "DR P8"] + P4 + P5

ENGLISH = {
    "p4": "P4 Regional", "p5": "P5 Regional", "login": "Launch at Login", "shortcuts": "Keyboard Shortcuts",
    "none": "None", "updates": "Check for Updates…", "quit": "Quit",
    "volume": "Volume", "mute": "Mute", "sleep": "Sleep Timer", "off": "Off", "minutes": "%d Minutes",
    "options": "Options", "last": "Play the Last Channel at Start", "awake": "Keep the Computer Awake While Playing",
    "notifications": "Track Notifications",
}
DANISH = {
    "p4": "P4 regionalt", "p5": "P5 regionalt", "login": "Start ved login", "shortcuts": "Tastaturgenveje",
    "none": "Ingen", "updates": "Søg efter opdateringer…", "quit": "Afslut",
    "volume": "Lydstyrke", "mute": "Lydløs", "sleep": "Slukketimer", "off": "Fra", "minutes": "%d minutter",
    "options": "Indstillinger", "last": "Afspil den seneste kanal ved opstart",
    "awake": "Hold computeren vågen under afspilning", "notifications": "Besked ved nyt nummer",
}


def channel_items(root):
    """Every channel item of the main menu and the regional submenus, by title."""
    found = {}
    for item in root.items():
        if item.label in ALL:
            found[item.label] = item
        elif item.label in (ENGLISH["p4"], ENGLISH["p5"], DANISH["p4"], DANISH["p5"]):
            for child in item.items():
                found[child.label] = child
    return found


class MenuLayout:
    """Checks of the layout that hold in every language."""

    texts = ENGLISH

    def check_layout(self, root):
        t = self.texts
        self.assertEqual(
            root.labels(),
            ["DR P1", "DR P2", "DR P3", "-", "DR P6", "DR P8", t["p4"], t["p5"], "-", t["volume"], t["sleep"], "-",
             t["login"], t["shortcuts"], t["updates"], t["options"], "-", t["quit"]],
        )
        volume = root.find(t["volume"])
        self.assertEqual(volume.labels(), [t["mute"], "25 %", "50 %", "75 %", "100 %"])
        self.assertEqual([i.label for i in volume.items() if i.checked], ["100 %"])
        sleep = root.find(t["sleep"])
        self.assertEqual(sleep.labels(), [t["off"]] + [t["minutes"] % m for m in (15, 30, 45, 60, 90)])
        self.assertEqual([i.label for i in sleep.items() if i.checked], [t["off"]])
        options = root.find(t["options"])
        self.assertEqual(options.labels(), [t["last"], t["awake"], t["notifications"]])
        self.assertEqual([i.label for i in options.items() if i.checked], [t["awake"]])
        self.assertEqual(root.find(t["p4"]).labels(), P4)
        self.assertEqual(root.find(t["p5"]).labels(), P5)
        quit_item = root.items()[-1]
        self.assertEqual(quit_item.shortcut, "Ctrl+Q")

        slots = root.find(t["shortcuts"])
        self.assertEqual(
            slots.labels(),
            ["Alt+1: DR P1", "Alt+2: DR P2", "Alt+3: DR P3", f"Alt+4: {t['none']}", f"Alt+5: {t['none']}"],
        )
        for n, slot in enumerate(slots.items()):
            with self.subTest(slot=n + 1):
                self.assertEqual(slot.labels(), [t["none"], "-"] + ALL)
                checked = [c.label for c in slot.items() if c.checked]
                self.assertEqual(checked, [t["none"]] if n >= 3 else [["DR P1", "DR P2", "DR P3"][n]])
                self.assertTrue(all(c.shortcut == "" for c in slot.items()))

        shortcuts = {title: item.shortcut for title, item in channel_items(root).items() if item.shortcut}
        self.assertEqual(shortcuts, {"DR P1": "Alt+1", "DR P2": "Alt+2", "DR P3": "Alt+3"})
        self.assertFalse(any(item.checked for item in channel_items(root).values()))


class EnglishMenu(MenuLayout, unittest.TestCase):
    def setUp(self):
        self.desk = Desktop()
        self.desk.__enter__()
        self.addCleanup(self.desk.close)
        self.app = self.desk.start_app()

    def test_first_start_shows_every_channel_command_and_default_binding(self):
        root = self.app.wait_menu(lambda r: len(r.items()) == 18, what="the first menu")
        self.check_layout(root)
        self.assertEqual(self.desk.settings(), {"hotkeyChannels": ["p1", "p2", "p3", "", ""]})
        self.assertEqual(str(self.app.item_property("ToolTip")[2]), "Wavlet")
        self.assertEqual(self.app.process.poll(), None)

    def test_choosing_a_channel_checks_it_and_names_it_in_the_tooltip(self):
        root = self.app.wait_menu(lambda r: len(r.items()) == 18)
        self.app.click(root.find("DR P4 Fyn"))
        root = self.app.wait_menu(lambda r: r.find("DR P4 Fyn").checked, what="DR P4 Fyn checked")
        self.assertEqual([t for t, i in channel_items(root).items() if i.checked], ["DR P4 Fyn"])
        wait_for(lambda: str(self.app.item_property("ToolTip")[3]) == "DR P4 Fyn", what="the tooltip")
        self.assertEqual(str(self.app.item_property("ToolTip")[2]), "Wavlet")

        # Choosing it again pauses: it stays the current channel.
        self.app.click(root.find("DR P4 Fyn"))
        self.app.click(self.app.menu().find("DR P1"))
        root = self.app.wait_menu(lambda r: r.find("DR P1").checked, what="DR P1 checked")
        self.assertEqual([t for t, i in channel_items(root).items() if i.checked], ["DR P1"])

    def test_assigning_a_slot_updates_titles_shortcuts_and_the_settings_file(self):
        root = self.app.wait_menu(lambda r: len(r.items()) == 18)
        slot5 = root.find("Keyboard Shortcuts").items()[4]
        fyn = [c for c in slot5.items() if c.label == "DR P4 Fyn"][0]
        self.app.click(fyn)
        root = self.app.wait_menu(lambda r: "Alt+5: DR P4 Fyn" in r.find("Keyboard Shortcuts").labels(),
                                  what="slot 5 bound")
        self.assertEqual(root.find("P4 Regional").find("DR P4 Fyn").shortcut, "Alt+5")
        slot5 = root.find("Keyboard Shortcuts").items()[4]
        self.assertEqual([c.label for c in slot5.items() if c.checked], ["DR P4 Fyn"])
        self.assertEqual(self.desk.settings()["hotkeyChannels"], ["p1", "p2", "p3", "", "p4fyn"])

        # Clearing slot 1 takes Alt+1 off DR P1.
        self.app.click(root.find("Keyboard Shortcuts").items()[0].items()[0])
        root = self.app.wait_menu(lambda r: r.find("Keyboard Shortcuts").labels()[0] == "Alt+1: None",
                                  what="slot 1 cleared")
        self.assertEqual(root.find("DR P1").shortcut, "")
        self.assertEqual(self.desk.settings()["hotkeyChannels"], ["", "p2", "p3", "", "p4fyn"])

    def test_launch_at_login_writes_and_removes_the_autostart_entry(self):
        entry = os.path.join(self.desk.config_home, "autostart", "dk.wavlet.Wavlet.desktop")
        root = self.app.wait_menu(lambda r: len(r.items()) == 18)
        self.assertFalse(root.find("Launch at Login").checked)
        self.app.click(root.find("Launch at Login"))
        root = self.app.wait_menu(lambda r: r.find("Launch at Login").checked, what="launch at login on")
        with open(entry) as f:
            text = f.read()
        self.assertIn("Type=Application\n", text)
        self.assertIn(f"Exec={os.path.realpath(wavlet_binary())}\n", text)

        self.app.click(root.find("Launch at Login"))
        self.app.wait_menu(lambda r: not r.find("Launch at Login").checked, what="launch at login off")
        self.assertFalse(os.path.exists(entry))

    def test_check_for_updates_without_a_notification_server_changes_nothing(self):
        root = self.app.wait_menu(lambda r: len(r.items()) == 18)
        self.app.click(root.find("Check for Updates…"))
        time.sleep(1)
        self.assertIsNone(self.app.process.poll())
        self.check_layout(self.app.menu())

    def test_quit_ends_the_process(self):
        root = self.app.wait_menu(lambda r: len(r.items()) == 18)
        self.app.click(root.items()[-1])
        self.assertEqual(self.app.process.wait(10), 0)


class DanishMenu(MenuLayout, unittest.TestCase):
    texts = DANISH

    def test_danish_locale_gives_danish_texts(self):
        with Desktop() as desk:
            app = desk.start_app(env={"LANGUAGE": "da", "LANG": "C.UTF-8"})
            self.check_layout(app.wait_menu(lambda r: len(r.items()) == 18, what="the first menu"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
