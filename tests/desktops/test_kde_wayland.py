#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""KDE Plasma 5.27 on Wayland (kwin_wayland on a virtual output, plasmashell, the real
xdg-desktop-portal with its KDE backend): Wavlet's icon shows in the tray, a right click (KWin's
fake input) opens its menu, its wheel over the icon turned up raises the volume, DR P2 chosen
there plays, Wavlet binds Alt+1..Alt+5 through the
GlobalShortcuts portal, the global shortcuts daemon's own invokeShortcut of the first one plays
DR P1, repeated fast as a held key it toggles once, and a real Alt+1 typed into KWin arrives; on
AZERTY the same shortcut takes Alt+Shift and the key in 1's place; a Wavlet started on AZERTY
asks for Alt and the key that types & there, which is the key in 1's place without Shift."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbus  # noqa: E402
from desktop_session import Session, require, wait_for  # noqa: E402
from fake_input import BTN_RIGHT, KEY_1, KEY_ESC, KEY_LEFTALT, KEY_LEFTSHIFT, FakeInput, socket_path  # noqa: E402
from plasma import kwin_screenshot, start_plasma_wayland  # noqa: E402
from x11_tray import alt_key_taken, icon_candidates  # noqa: E402

KGLOBALACCEL = "org.kde.kglobalaccel"
# Qt's key codes, as the daemon keeps a shortcut's keys.
QT_ALT = 0x08000000
QT_KEY_AMPERSAND = 0x26


def wavlet_shortcuts(s):
    """{shortcut name: component path} of the shortcuts Wavlet's portal session registered."""
    accel = s.bus.get_object(KGLOBALACCEL, "/kglobalaccel")
    found = {}
    for component in accel.allComponents(dbus_interface="org.kde.KGlobalAccel"):
        names = s.bus.get_object(KGLOBALACCEL, component).shortcutNames(
            dbus_interface="org.kde.kglobalaccel.Component")
        for name in names:
            if str(name).startswith("hotkey-alt-"):
                found[str(name)] = str(component)
    return found


def shortcut_keys(component, name):
    """The keys the daemon holds for one of a component's shortcuts, as Qt key codes."""
    for info in component.allShortcutInfos(dbus_interface="org.kde.kglobalaccel.Component"):
        if str(info[0]) == name:
            return [int(key) for key in info[6]]
    return []


def main():
    require("kwin_wayland", "plasmashell", "/usr/libexec/xdg-desktop-portal",
            "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde")
    with Session("kde-wayland") as s:
        start_plasma_wayland(s)
        time.sleep(2)  # let the panel finish painting
        before = kwin_screenshot(s, "kde-wayland-without-icon")
        s.start_app(env={"QT_QPA_PLATFORM": "xcb"})
        time.sleep(2)
        after = kwin_screenshot(s, "kde-wayland-tray")
        candidates = icon_candidates(s, before, after)

        fake = FakeInput(socket_path(s.env))
        calls = s.monitor_menu()
        asked = lambda: {"AboutToShow", "AboutToShowGroup", "Event", "EventGroup"} & set(calls())  # noqa: E731
        for x, y in candidates:
            print("kde-wayland: right click at %d,%d" % (x, y), flush=True)
            fake.click(x, y, BTN_RIGHT)
            try:
                wait_for(asked, 5, what="the tray to open Wavlet's menu")
                icon = (x, y)
                break
            except TimeoutError:
                fake.key(KEY_ESC)
        else:
            raise AssertionError("no click opened Wavlet's menu (dbusmenu calls seen: %s)" % calls())
        time.sleep(1.5)
        opened = kwin_screenshot(s, "kde-wayland-tray-menu")
        box = s.changed_box(after, opened)
        if not box or box[2] < 80 or box[3] < 150:
            raise AssertionError("no menu appeared on screen after the click (changed: %s)" % (box,))
        print("kde-wayland: menu shown, %dx%d at %d,%d" % (box[2], box[3], box[0], box[1]), flush=True)
        fake.key(KEY_ESC)
        time.sleep(0.5)

        def turn(direction, notches):
            for _ in range(notches):
                fake.wheel(icon[0], icon[1], -1 if direction == "up" else 1)
                time.sleep(0.3)

        s.check_wheel(turn)

        s.choose("DR P2")
        s.expect_playing("DR P2", "DR P2 chosen from the menu")

        t = time.monotonic()
        shortcuts = wait_for(lambda: len(wavlet_shortcuts(s)) == 5 and wavlet_shortcuts(s), 30, 0.25,
                             what="Wavlet's five shortcuts in the global shortcuts daemon")
        s.mark("shortcuts bound through the portal", t)
        print("kde-wayland: %s" % sorted(shortcuts.items()), flush=True)
        if alt_key_taken(s):
            raise AssertionError("Wavlet grabbed Alt+1 from Xwayland beside the portal:\n" + s.log("wavlet"))
        component = s.bus.get_object(KGLOBALACCEL, shortcuts["hotkey-alt-1"])

        def invoke():
            component.invokeShortcut("hotkey-alt-1", dbus_interface="org.kde.kglobalaccel.Component")

        invoke()
        s.expect_playing("DR P1", "Alt+1 invoked through the portal")
        # A held key: the daemon repeats the shortcut; it must toggle once.
        time.sleep(0.5)
        for _ in range(4):
            invoke()
            time.sleep(0.05)
        wait_for(lambda: s.now_playing()[0] == "Paused", 5, what="the held shortcut to pause")
        time.sleep(1)
        if s.now_playing() != ("Paused", "DR P1"):
            raise AssertionError("a held shortcut toggled more than once: %s" % (s.now_playing(),))
        # And a real Alt+1 into KWin reaches the portal the same way.
        fake.key(KEY_LEFTALT, KEY_1)
        s.expect_playing("DR P1", "Alt+1 pressed in KWin")

        # The portal binds the character 1: on AZERTY that takes Shift with the key in 1's place.
        layouts = s.bus.get_object("org.kde.keyboard", "/Layouts")
        if not layouts.setLayout(dbus.UInt32(1), dbus_interface="org.kde.KeyboardLayouts"):
            raise AssertionError("KWin did not switch to the French layout")
        fake.key(KEY_LEFTALT, KEY_1)
        time.sleep(1)
        if s.now_playing() != ("Playing", "DR P1"):
            raise AssertionError("on AZERTY Alt with the key in 1's place (&) acted: %s" % (s.now_playing(),))
        fake.key(KEY_LEFTALT, KEY_LEFTSHIFT, KEY_1)
        wait_for(lambda: s.now_playing() == ("Paused", "DR P1"), 5, what="Alt+Shift+& (1) on AZERTY to pause")

        # Started on AZERTY, Wavlet binds Alt+ampersand: the key in 1's place, as X11's grabs. (The
        # daemon keeps the keys of shortcuts it knows, so the first Wavlet's are cleaned up first,
        # as for a listener who starts Wavlet on AZERTY from the beginning.)
        s.app.process.terminate()
        s.app.process.wait(10)
        # The portal closes the session when it sees Wavlet gone; only then are the shortcuts
        # inactive, and only inactive ones are cleaned up.
        wait_for(lambda: not component.isActive(dbus_interface="org.kde.kglobalaccel.Component"), 15, 0.25,
                 what="the first Wavlet's shortcuts to become inactive")
        component.cleanUp(dbus_interface="org.kde.kglobalaccel.Component")
        s.start_app(env={"QT_QPA_PLATFORM": "xcb", "XKB_DEFAULT_LAYOUT": "fr"})
        alt_ampersand = QT_ALT | QT_KEY_AMPERSAND

        def first_key():
            path = wavlet_shortcuts(s).get("hotkey-alt-1")
            return path and shortcut_keys(s.bus.get_object(KGLOBALACCEL, path), "hotkey-alt-1")

        try:
            wait_for(lambda: first_key() == [alt_ampersand], 30, 0.25,
                     what="the new Wavlet's first shortcut to be Alt+& in the daemon")
        except TimeoutError:
            raise AssertionError("Wavlet started on AZERTY did not bind Alt+& (the daemon holds %s):\n%s"
                                 % (first_key(), s.log("wavlet")))
        print("kde-wayland: started on AZERTY, hotkey-alt-1 is Alt+& in the daemon", flush=True)
        fake.key(KEY_LEFTALT, KEY_1)
        s.expect_playing("DR P1", "Alt+& (the key in 1's place) on AZERTY, bound by a Wavlet started there")
        fake.sock.close()
    print("kde-wayland: passed")


if __name__ == "__main__":
    main()
