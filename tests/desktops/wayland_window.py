#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A native Wayland window (GTK 3 on GDK's Wayland backend, never Xwayland) titled TITLE, for
the keys of a desktop test to land in. Prints "ready <GDK display type>" once shown and
"key <name>" for each key pressed while it has the focus, so the test sees which keys the
compositor let through to it."""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    title = sys.argv[1] if len(sys.argv) > 1 else "Wavlet tests: a Wayland window"
    Gdk.set_allowed_backends("wayland")
    if not Gtk.init_check(sys.argv)[0]:
        print("no Wayland display", flush=True)
        sys.exit(1)
    window = Gtk.Window(title=title)
    window.set_default_size(400, 300)
    window.connect("destroy", Gtk.main_quit)

    def pressed(_, event):
        print("key %s" % Gdk.keyval_name(event.keyval), flush=True)
        return False

    def mapped(*_):
        print("ready %s" % type(Gdk.Display.get_default()).__name__, flush=True)
        return False

    window.connect("key-press-event", pressed)
    window.connect("map-event", mapped)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
