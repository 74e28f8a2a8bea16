#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The listening section as each tray host opens the menu, end to end: the real app plays the HLS
origin of tests/fixtures while WAVLET_DR_API points at the fake of DR's radio data.

What each host calls, read from its code: GNOME's AppIndicator extension (dbusMenu.js) sends
"opened" then AboutToShow, for the root and for each submenu, and "closed"; Plasma's importer
(libdbusmenuqt) AboutToShow then "opened", and "closed"; Xfce's panel (libdbusmenu-gtk, which
groups calls for a protocol-3 menu) AboutToShowGroup for the root and each submenu, and "opened"
and "closed" only for submenus, as EventGroup.

Guards: opened each of these ways, the section is brought up to date before it is read (the reach
of "Play From the Start (Only ...)" follows the window as it grows, the track heard is enabled and
checked in Recently Played), and the section's ids hold while DR lists a new track (an open
Recently Played stays a known menu) and across a switch to another channel and back."""

import os
import re
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_on_air import Session  # noqa: E402
from wavlet_harness import wait_for  # noqa: E402

import dbus  # noqa: E402

DASH = "\u2014"
MINUS = "\u2212"
RECENT, COPY, START, LIVE = "Recently Played", "Copy List", "Play From the Start", "Back to Live"


def event(app, item, name):
    app.menu_call("Event", dbus.Int32(item), name, dbus.Int32(0, variant_level=1), dbus.UInt32(0))


def event_group(app, item, name):
    events = dbus.Array([dbus.Struct((dbus.Int32(item), name, dbus.Int32(0, variant_level=1), dbus.UInt32(0)))],
                        signature="(isvu)")
    app.menu_call("EventGroup", events)


def gnome_open(app, item):
    event(app, item, "opened")
    app.menu_call("AboutToShow", dbus.Int32(item))


def plasma_open(app, item):
    app.menu_call("AboutToShow", dbus.Int32(item))
    event(app, item, "opened")


def xfce_open(app, item):
    _, errors = app.menu_call("AboutToShowGroup", dbus.Array([item], signature="i"))
    if list(errors):
        raise AssertionError("menu %d unknown" % item)
    if item != 0:
        event_group(app, item, "opened")


def xfce_close(app, item):
    if item != 0:
        event_group(app, item, "closed")


# name: (open, close) of a menu or submenu
HOSTS = {
    "GNOME": (gnome_open, lambda app, item: event(app, item, "closed")),
    "Plasma": (plasma_open, lambda app, item: event(app, item, "closed")),
    "Xfce": (xfce_open, xfce_close),
}


class MenuHosts(Session, unittest.TestCase):
    def item(self, root, prefix):
        return next((c for c in root.items() if c.label.startswith(prefix)), None)

    @staticmethod
    def enabled(node):
        return bool(node.props.get("enabled", True))

    def open_read_close(self, host, submenu=RECENT):
        """The menu as the host shows it: the root opened, then Recently Played in it; read after
        each; both closed again. Returns the root as read with the submenu open."""
        show, hide = HOSTS[host]
        show(self.app, 0)
        root = self.app.menu()
        recent = root.find(submenu)
        if recent is not None:
            show(self.app, recent.id)
            root = self.app.menu()
            hide(self.app, recent.id)
        hide(self.app, 0)
        return root

    def reach(self, root):
        """How far back "Play From the Start (Only -m:ss Back)" says the window reaches, seconds;
        None while it says nothing of it (the window not known yet)."""
        label = self.item(root, START).label
        m = re.fullmatch(re.escape(START) + r" \(Only " + MINUS + r"(\d+):(\d\d) Back\)", label)
        return int(m.group(1)) * 60 + int(m.group(2)) if m else None

    def section_ids(self, root):
        """{what an item is: its id} for the listening section of the menu as read."""
        ids = {}
        items = root.items()
        for i, node in enumerate(items):
            if node.label == RECENT:
                ids["recent"] = node.id
                for entry in node.items():
                    if entry.label == COPY:
                        ids["copy"] = entry.id
                    elif not entry.is_separator:
                        ids["track " + entry.label.split("  ", 1)[1]] = entry.id
            elif node.label.startswith(START):
                ids["start"] = node.id
            elif node.label.startswith(LIVE):
                ids["live"] = node.id
                self.assertTrue(items[i + 1].is_separator)
                ids["separator after live"] = items[i + 1].id
        return ids

    def xfce_reads(self, predicate, what, timeout=30):
        """The menu as Xfce's panel shows it, read until predicate(root) holds."""
        return wait_for(lambda: (lambda root: root if predicate(root) else None)(self.open_read_close("Xfce")),
                        timeout, interval=1, what=what)

    def programme_known(self, channel):
        """The tooltip names the channel and, under it, its programme."""
        lines = str(self.app.item_property("ToolTip")[3]).splitlines()
        return len(lines) >= 2 and lines[0] == channel

    def play(self, channel):
        root = self.app.wait_menu(lambda r: r.find(channel) is not None)
        if not root.find(channel).checked:
            self.app.click(root.find(channel))
        wait_for(lambda: self.playerctl("status") == "Playing", 30, what=channel + " playing")
        wait_for(lambda: self.playerctl("position") not in ("", "0.000000"), 30, what="the stream to play")

    def test_each_host_sees_the_section_as_it_is_when_it_opens_the_menu(self):
        self.play("DR P3")
        # DR lists the track on now ("Now Song", begun 55 s before the fixture's anchor) at once.
        now_song = "Now Song " + DASH + " Now Artist"
        self.app.wait_menu(lambda r: r.find(RECENT) is not None, 30, what="Recently Played")
        for host in HOSTS:
            with self.subTest(host):
                # Nothing tells the app when its window grows while it plays at the live edge:
                # only opening the menu shows how far back "Play From the Start" now reaches.
                first = wait_for(lambda: self.reach(self.open_read_close(host)), 10, interval=0.5,
                                 what="the reach of the window, opened %s's way" % host)
                time.sleep(6)
                root = self.open_read_close(host)
                self.assertGreaterEqual((self.reach(root) or 0) - first, 3, "the reach as the window grew")
                heard = next((e for e in root.find(RECENT).items() if e.label.endswith("  " + now_song)), None)
                self.assertIsNotNone(heard, root.find(RECENT).labels())
                self.assertTrue(heard.checked, "the track heard")
                self.assertTrue(self.enabled(heard), "its start lies in the window")
                self.assertFalse(self.enabled(self.item(root, LIVE)), "at the live edge")

    def test_ids_hold_as_tracks_are_listed_and_across_channels(self):
        self.play("DR P1")
        # "Now Song" began 35 s ago: DR lists it 15 s from now, and the app asks every 30 s.
        self.dr.control("anchor", offset=20)
        now_song = "track Now Song " + DASH + " Now Artist"
        self.play("DR P3")
        before = self.section_ids(self.xfce_reads(lambda r: r.find(RECENT), "Recently Played"))
        self.assertNotIn(now_song, before)
        listed = self.section_ids(self.xfce_reads(lambda r: now_song in self.section_ids(r), "Now Song listed", 60))
        for thing, item in before.items():
            self.assertEqual(listed.get(thing), item, thing + " kept its id as a track was listed")
        # A host holding Recently Played open asks about it by the id it had.
        _, errors = self.app.menu_call("AboutToShowGroup", dbus.Array([before["recent"]], signature="i"))
        self.assertEqual(list(errors), [])

        # Another channel: its programme's start is another item; the way back to live is the same.
        # (The fixture lists P3's tracks for P1 too: the same recordings at the same starts.)
        self.play("DR P1")
        p1 = self.section_ids(self.xfce_reads(lambda r: r.find(RECENT) and self.programme_known("DR P1"),
                                              "P1's section"))
        self.assertEqual(p1["live"], listed["live"])
        self.assertEqual(p1["separator after live"], listed["separator after live"])
        self.assertNotEqual(p1["start"], listed["start"], "P1's programme is another")
        self.assertNotIn(p1["start"], listed.values(), "no id of P3's section passes to P1's start")

        # Back on P3, every item has the id it had.
        self.play("DR P3")
        again = self.section_ids(self.xfce_reads(lambda r: r.find(RECENT) and self.programme_known("DR P3"),
                                                 "P3's section again"))
        self.assertEqual(again, listed)


if __name__ == "__main__":
    unittest.main(verbosity=2)
