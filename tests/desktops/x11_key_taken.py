#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Prints "taken" when another X client holds Alt and the key that types KEY (default 1) on the
display in DISPLAY, "free" otherwise: this client's own grab of it is refused or granted, as a
rival hotkey tool would find."""

import sys

from Xlib import X, XK, display, error


def main():
    key = sys.argv[1] if len(sys.argv) > 1 else "1"
    d = display.Display()
    root = d.screen().root
    code = d.keysym_to_keycode(XK.string_to_keysym(key))
    refused = error.CatchError(error.BadAccess)
    root.grab_key(code, X.Mod1Mask, True, X.GrabModeAsync, X.GrabModeAsync, onerror=refused)
    d.sync()
    print("taken" if refused.get_error() else "free")
    d.close()


if __name__ == "__main__":
    main()
