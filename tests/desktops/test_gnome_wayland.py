#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""GNOME Shell 43 headless on Wayland (a virtual monitor), with the AppIndicator extension and
gsd-media-keys, as a GNOME session runs them: Wavlet, a client of the shell's Xwayland, shows its
icon in the top bar, a click (through the shell's own virtual pointer) opens its menu, the wheel
turned up over the icon raises the volume, choosing DR P2 plays it, GNOME's media controls list
it. GNOME 43 offers no global shortcuts portal, so Wavlet writes its hotkeys into GNOME's custom
shortcuts, after another program's, which stay exactly as they were. Keys pressed into the
compositor itself (mutter's remote desktop keyboard, not XTEST into Xwayland) then play the
channels through gsd-media-keys and `wavlet --hotkey N`: Alt+1 with a native Wayland window
focused, which never sees the 1, and with nothing focused; once slot 1 is rebound from the menu,
Alt+1 plays its new channel. Switched off, Wavlet's entries go and Alt+1 reaches the focused
window like any other key."""

import os
import shlex
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import Session, wait_for, wavlet_binary  # noqa: E402
from x11_tray import alt_key_taken  # noqa: E402
from gnome import (KEY_A, KEY_LEFTALT, SHORTCUTS_FOLDER, RemoteKeyboard, WaylandWindow,  # noqa: E402
                   check_label, check_media_controls, click, custom_shortcuts, focused, indicator_centre,
                   require_gnome, screenshot, set_custom_shortcuts, shell_binds, start_gnome, start_media_keys,
                   wheel)

# Another program's custom shortcuts, there before the session starts; the second one's command
# (completed with a file of the session's) shows that gsd-media-keys still runs it.
THEIRS = [
    (SHORTCUTS_FOLDER + "custom0/", {"name": "Terminal", "binding": "<Super>t", "command": "x-terminal-emulator"}),
    (SHORTCUTS_FOLDER + "custom1/", {"name": "Mark it", "binding": "<Alt>9", "command": "touch"}),
]


def ours(slot, channel):
    return (SHORTCUTS_FOLDER + "wavlet-slot%d/" % slot,
            {"name": "Wavlet: " + channel, "binding": "<Alt>%d" % slot,
             "command": shlex.join([wavlet_binary(), "--hotkey", str(slot)])})


def wait_shortcuts(s, wanted, what):
    try:
        wait_for(lambda: custom_shortcuts(s) == wanted, 15, 0.25, what=what)
    except TimeoutError:
        raise AssertionError("%s: wanted GNOME's custom shortcuts\n  %s\nhave\n  %s"
                             % (what, wanted, custom_shortcuts(s)))


def main():
    require_gnome()
    with Session("gnome-wayland") as s:
        start_gnome(s, wayland=True)
        marker = os.path.join(s.root, "their-shortcut-ran")
        theirs = [THEIRS[0], (THEIRS[1][0], dict(THEIRS[1][1], command="touch " + marker))]
        set_custom_shortcuts(s, theirs)
        start_media_keys(s)
        wait_for(lambda: shell_binds(s, 9), 20, 0.25, what="the shell to take Alt+9 for gsd-media-keys")
        time.sleep(1)
        before = screenshot(s, "gnome-wayland-without-icon")
        s.start_app(env={"QT_QPA_PLATFORM": "xcb"})
        time.sleep(2)
        after = screenshot(s, "gnome-wayland-tray")
        x, y = indicator_centre(s)
        if not any(bx <= x < bx + bw for bx, _, bw, _ in s.changed_clusters(before, after)):
            raise AssertionError("nothing changed on screen where the indicator is (%d,%d)" % (x, y))

        calls = s.monitor_menu()
        click(s, x, y)
        wait_for(lambda: {"AboutToShow", "Event"} & set(calls()), 10, what="the shell to open Wavlet's menu")
        time.sleep(1.5)
        opened = screenshot(s, "gnome-wayland-tray-menu")
        box = s.changed_box(after, opened)
        if not box or box[2] < 80 or box[3] < 150:
            raise AssertionError("no menu appeared on screen after the click (changed: %s)" % (box,))
        print("gnome-wayland: menu shown, %dx%d at %d,%d" % (box[2], box[3], box[0], box[1]), flush=True)
        click(s, 200, 400)  # elsewhere: closes the menu
        time.sleep(0.5)

        def turn(direction, notches):
            for _ in range(notches):
                wheel(s, x, y, direction)
                time.sleep(0.3)

        s.check_wheel(turn)

        s.choose("DR P2")
        s.expect_playing("DR P2", "DR P2 chosen from the menu")
        check_media_controls(s)
        check_label(s)
        check_hotkeys(s, theirs, marker)
    print("gnome-wayland: passed")


def check_hotkeys(s, theirs, marker):
    # Debian's xdg-desktop-portal 1.16 offers GlobalShortcuts here through the KDE backend
    # (installed for the KDE tests) and then refuses the session; without it there is no portal
    # at all. Either way GNOME's own custom shortcuts must take over.
    if "through GNOME's custom shortcuts" not in s.log("wavlet") and \
            "using GNOME's custom shortcuts instead" not in s.log("wavlet"):
        raise AssertionError("Wavlet did not turn to GNOME's custom shortcuts:\n" + s.log("wavlet"))
    wait_shortcuts(s, theirs + [ours(1, "DR P1"), ours(2, "DR P2"), ours(3, "DR P3")],
                   "Wavlet's three slots after the other program's shortcuts")
    wait_for(lambda: shell_binds(s, 1) and shell_binds(s, 2), 20, 0.25,
             what="the shell to take Alt+1 and Alt+2 for gsd-media-keys")
    # Beside them, Xwayland's grabs, for X11 windows.
    if not alt_key_taken(s):
        raise AssertionError("Wavlet holds no X grab of Alt+1 on Xwayland:\n" + s.log("wavlet"))

    keyboard = RemoteKeyboard(s)
    window = WaylandWindow(s, "Wavlet tests: a Wayland window")
    # Its keyboard works: a plain key reaches it (the very first may come before it has the
    # keyboard's focus).
    wait_for(lambda: keyboard.press(KEY_A) or "a" in window.keys(), 10, 0.5, what="a key to reach the window")
    screenshot(s, "gnome-wayland-window")

    def press(digit, channel, where):
        told = "hotkey %d from outside" % digit
        before = s.log("wavlet").count(told)
        keyboard.press(KEY_LEFTALT, digit + 1)
        s.expect_playing(channel, "Alt+%d with %s" % (digit, where), timeout=20)
        # Through GNOME's entry, whose command hands the key to Wavlet, not an X grab.
        wait_for(lambda: s.log("wavlet").count(told) > before, 10, what="Wavlet to be told of the %s" % told)
        print("%s: Alt+%d with %s: %s plays" % (s.name, digit, where, channel), flush=True)

    s.expect_playing("DR P2", "DR P2 still playing")
    press(1, "DR P1", "a native Wayland window focused")
    if "1" in window.keys():
        raise AssertionError("the Wayland window got the 1 of Alt+1: %s" % window.keys())

    s.app.click(s.menu().find("Keyboard Shortcuts").items()[0].find("DR P6"))
    wait_shortcuts(s, theirs + [ours(1, "DR P6"), ours(2, "DR P2"), ours(3, "DR P3")], "slot 1 rebound to DR P6")
    press(1, "DR P6", "the Wayland window focused, slot 1 rebound to DR P6")

    window.close()
    wait_for(lambda: focused(s) == "", 10, 0.1, what="nothing to have the focus once the window is gone")
    press(2, "DR P2", "nothing focused")
    press(1, "DR P6", "nothing focused")

    keyboard.press(KEY_LEFTALT, 9 + 1)
    wait_for(lambda: os.path.exists(marker), 20, 0.25, what="the other program's Alt+9 to run its command")
    wait_shortcuts(s, theirs + [ours(1, "DR P6"), ours(2, "DR P2"), ours(3, "DR P3")], "all, after the keys")

    s.choose("Hotkeys in GNOME Keyboard Settings")
    wait_shortcuts(s, theirs, "switched off, only the other program's shortcuts")
    wait_for(lambda: not shell_binds(s, 1), 20, 0.25, what="the shell to let Alt+1 go")
    # Then Alt+1 is the focused window's, as any key: so the 1 it missed before was the shell's.
    told = s.log("wavlet").count("from outside")
    window = WaylandWindow(s, "Wavlet tests: another Wayland window")
    wait_for(lambda: keyboard.press(KEY_LEFTALT, 1 + 1) or "1" in window.keys(), 10, 0.5,
             what="Alt+1 to reach the window once Wavlet's shortcuts are off")
    time.sleep(1)
    if s.log("wavlet").count("from outside") != told:
        raise AssertionError("Alt+1 still reached Wavlet once switched off:\n" + s.log("wavlet"))
    s.expect_playing("DR P6", "DR P6 still playing after Alt+1 with the shortcuts off", timeout=1)
    window.close()
    s.app.stop()
    wait_shortcuts(s, theirs, "after Wavlet quit")
    print("%s: the other program's shortcuts unchanged after Wavlet bound, rebound, was switched off and quit"
          % s.name, flush=True)


if __name__ == "__main__":
    main()
