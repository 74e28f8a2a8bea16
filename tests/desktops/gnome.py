# SPDX-License-Identifier: GPL-3.0-or-later
"""Starting GNOME Shell 43 for the tests, with the AppIndicator extension (the tray) and a tiny
extension of the tests' own that turns on unsafe mode: GNOME 43 has no switch for it and
refuses Eval and its Screenshot calls without it. GNOME ends at once without a system bus (it
asks logind); an empty stand-in will do. Also what a GNOME session runs beside the shell for
keyboard shortcuts (gsd-media-keys), keys pressed into the compositor itself (mutter's remote
desktop keyboard) and a native Wayland window to take the focus."""

import ast
import glob
import json
import os
import re
import time

import dbus

from desktop_session import HERE, require, wait_for

MEDIA_KEYS = "/usr/libexec/gsd-media-keys"
REMOTE_DESKTOP = "org.gnome.Mutter.RemoteDesktop"
# GNOME's custom shortcuts in GSettings: the list, and each entry at its own path.
SHORTCUTS = "org.gnome.settings-daemon.plugins.media-keys"
SHORTCUT = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding"
SHORTCUTS_FOLDER = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/"
# Linux input event codes (linux/input-event-codes.h): the key in the place of digit N on the
# top row is N + 1.
KEY_A = 30
KEY_LEFTALT = 56
ALT_MASK = 1 << 3  # Mod1, as mutter resolves Alt

UNSAFE = "unsafe-mode@tests.wavlet.dk"
APPINDICATOR = "ubuntu-appindicators@ubuntu.com"
INDICATOR = 'Object.keys(Main.panel.statusArea).find(k => k.startsWith("appindicator"))'


def require_gnome():
    require("gnome-shell")
    if not os.path.isdir("/usr/share/gnome-shell/extensions/" + APPINDICATOR):
        require("gnome-shell-extension-appindicator")


def shell_eval(s, script):
    """Runs JavaScript in the shell; its result as a string."""
    shell = s.bus.get_object("org.gnome.Shell", "/org/gnome/Shell")
    ok, result = shell.Eval(script, dbus_interface="org.gnome.Shell")
    if not ok:
        raise AssertionError("GNOME Shell refused %r: %s" % (script, result))
    # The answer comes as JSON.
    result = json.loads(str(result)) if str(result) else ""
    return result if isinstance(result, str) else json.dumps(result)


def install_extensions(s):
    folder = os.path.join(s.env["XDG_DATA_HOME"], "gnome-shell", "extensions", UNSAFE)
    os.makedirs(folder)
    with open(os.path.join(folder, "metadata.json"), "w") as f:
        json.dump({"uuid": UNSAFE, "name": "Wavlet tests: unsafe mode", "description": "lets the tests use Eval",
                   "shell-version": ["43"]}, f)
    with open(os.path.join(folder, "extension.js"), "w") as f:
        f.write("function init() {}\n"
                "function enable() { global.context.unsafe_mode = true; }\n"
                "function disable() { global.context.unsafe_mode = false; }\n")
    for key, value in (("disable-user-extensions", "false"),
                       ("enabled-extensions", "['%s', '%s']" % (APPINDICATOR, UNSAFE))):
        s.run(["gsettings", "set", "org.gnome.shell", key, value], check=True)


def start_gnome(s, wayland):
    """On Xvfb as the X11 compositor, or headless on Wayland with a virtual monitor (then DISPLAY
    and XAUTHORITY become its Xwayland's)."""
    s.env.update(XDG_CURRENT_DESKTOP="GNOME", XDG_SESSION_TYPE="wayland" if wayland else "x11")
    if not wayland:
        s.start_xvfb()
    s.start_bus(system=True)
    install_extensions(s)
    t = time.monotonic()
    if wayland:
        s.spawn(["gnome-shell", "--headless", "--wayland", "--virtual-monitor", "1280x800"], log="gnome-shell")
    else:
        s.spawn(["gnome-shell", "--x11", "--replace"], log="gnome-shell")
    wait_for(lambda: s.owned("org.gnome.Shell.Screenshot") and s.owned("org.kde.StatusNotifierWatcher"), 60, 0.25,
             what="GNOME Shell and the AppIndicator extension")
    s.wait_tray(30)
    wait_for(lambda: shell_eval(s, "String(global.context.unsafe_mode)") == "true", 10, what="unsafe mode")
    s.mark("GNOME ready", t)
    if wayland:
        line = wait_for(lambda: re.search(r"Using public X11 display (:\d+).*", s.log("gnome-shell")), 20,
                        what="GNOME's Xwayland")
        display = line.group(1)
        # It holds a second display for its own services.
        s.x_locks.extend(re.findall(r":\d+", line.group(0)))
        # Mutter's Xwayland takes only clients with its cookie.
        cookies = sorted(glob.glob(os.path.join(s.env["XDG_RUNTIME_DIR"], ".mutter-Xwaylandauth.*")),
                         key=os.path.getmtime)
        s.env.update(DISPLAY=display, XAUTHORITY=cookies[-1], WAYLAND_DISPLAY="wayland-0")
    # It starts in the Overview, and tells root that it is privileged: neither helps a screenshot.
    # (The Overview also holds the keyboard, so the hotkeys would not reach any X client.)
    wait_for(lambda: shell_eval(s, "String(Main.layoutManager._startingUp)") == "false", 20,
             what="the shell to finish starting")
    shell_eval(s, "Main.overview.hide(); Main.messageTray._bannerBin.hide(); ''")
    wait_for(lambda: shell_eval(s, "String(Main.overview.visible || Main.overview.animationInProgress)") == "false",
             10, what="the Overview to close")


def indicator_centre(s):
    """Wavlet's indicator in the top bar: its centre on screen."""
    key = wait_for(lambda: shell_eval(s, INDICATOR + ' || ""'), 10, what="the AppIndicator indicator")
    print("%s: the extension shows %s" % (s.name, key), flush=True)
    box = shell_eval(s, "let a = Main.panel.statusArea[%s]; let [x, y] = a.get_transformed_position(); "
                        "let [w, h] = a.get_transformed_size(); [a.visible ? 1 : 0, x, y, w, h].map(Math.round)"
                        ".join(' ')" % INDICATOR)
    visible, x, y, w, h = map(int, box.split())
    if not visible or w < 8 or h < 8:
        raise AssertionError("the indicator is not shown: %s" % box)
    return x + w // 2, y + h // 2


def check_media_controls(s):
    players = shell_eval(s, "Array.from(Main.panel.statusArea.dateMenu._messageList._mediaSection"
                            "._players.keys()).join(',')")
    if s.mpris_name() not in players.split(","):
        raise AssertionError("GNOME's media controls do not list %s: %r" % (s.mpris_name(), players))
    print("%s: the media controls list %s" % (s.name, players), flush=True)


def screenshot(s, name):
    """The shell's own screenshot of the whole screen, as <out>/<name>.png."""
    path = os.path.join(s.out, name + ".png")
    shot = s.bus.get_object("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot")
    ok, _ = shot.Screenshot(False, False, path, dbus_interface="org.gnome.Shell.Screenshot")
    if not ok:
        raise AssertionError("GNOME Shell took no screenshot")
    return path


def click(s, x, y):
    """A click through a virtual pointer of the shell's own input stack."""
    shell_eval(s, "const Clutter = imports.gi.Clutter; const GLib = imports.gi.GLib; "
                  "global._wavletPointer = global._wavletPointer || Clutter.get_default_backend().get_default_seat()"
                  ".create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE); "
                  "let d = global._wavletPointer; d.notify_absolute_motion(GLib.get_monotonic_time(), %d, %d); "
                  "d.notify_button(GLib.get_monotonic_time(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED); "
                  "d.notify_button(GLib.get_monotonic_time(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED); "
                  "''" % (x, y))


def wheel(s, x, y, direction):
    """One notch of the wheel over x, y through the shell's virtual pointer."""
    shell_eval(s, "const Clutter = imports.gi.Clutter; const GLib = imports.gi.GLib; "
                  "global._wavletPointer = global._wavletPointer || Clutter.get_default_backend().get_default_seat()"
                  ".create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE); "
                  "let d = global._wavletPointer; d.notify_absolute_motion(GLib.get_monotonic_time(), %d, %d); "
                  "d.notify_discrete_scroll(GLib.get_monotonic_time(), Clutter.ScrollDirection.%s, "
                  "Clutter.ScrollSource.WHEEL); ''" % (x, y, "UP" if direction == "up" else "DOWN"))


def check_label(s):
    """Where the item gives a label beside its icon (XAyatanaLabel), the top bar shows it."""
    label = s.item_label()

    def shown():
        return shell_eval(s, "let l = Main.panel.statusArea[%s]._label; l ? l.get_text() : ''" % INDICATOR)

    if label:
        wait_for(lambda: shown() == label, 5, what="the top bar to show the label %r (shows %r)" % (label, shown()))
    print("%s: label beside the icon: %r" % (s.name, shown()), flush=True)


# --- keyboard shortcuts -------------------------------------------------------------------

def start_media_keys(s):
    """gsd-media-keys, as a GNOME session starts it: it reads GNOME's keyboard shortcuts, the
    custom ones too, from GSettings (dconf, which the bus starts), has the shell grab their keys
    (GrabAccelerators) and, for a custom one, runs its command when the shell reports its key.
    Headless it lacks only what it merely warns about: logind, gnome-session, the keyring."""
    require(MEDIA_KEYS)
    t = time.monotonic()
    s.spawn([MEDIA_KEYS, "--verbose"], log="gsd-media-keys")
    wait_for(lambda: s.owned("org.gnome.SettingsDaemon.MediaKeys"), 30, 0.25, what="gsd-media-keys on the bus")
    s.mark("gsd-media-keys ready", t)


def shell_binds(s, digit, mask=ALT_MASK):
    """Whether the shell now takes Alt (or mask) with the top-row key of digit for a binding."""
    # Mutter's keycodes are XKB's: the input event code plus 8.
    return shell_eval(s, "String(global.display.get_keybinding_action(%d, %d))" % (digit + 1 + 8, mask)) != "0"


def gsettings_get(s, schema, key):
    done = s.run(["gsettings", "get", schema, key], text=True)
    if done.returncode != 0:
        raise AssertionError("gsettings get %s %s: %s" % (schema, key, done.stderr))
    text = done.stdout.strip()
    # GVariant's text of a string or a list of strings reads as Python's; an empty list is typed.
    return [] if text.startswith("@as") else ast.literal_eval(text)


def custom_shortcuts(s):
    """GNOME's custom shortcuts in their order: [(path, {name, binding, command})]."""
    return [(path, {key: gsettings_get(s, SHORTCUT + ":" + path, key) for key in ("name", "binding", "command")})
            for path in gsettings_get(s, SHORTCUTS, "custom-keybindings")]


def set_custom_shortcuts(s, entries):
    """Writes entries ([(path, {name, binding, command})]) as GNOME Settings would."""
    for path, keys in entries:
        for key, value in keys.items():
            s.run(["gsettings", "set", SHORTCUT + ":" + path, key, json.dumps(value)], check=True)
    s.run(["gsettings", "set", SHORTCUTS, "custom-keybindings", json.dumps([path for path, _ in entries])],
          check=True)


class RemoteKeyboard:
    """Keys pressed into the compositor as a remote desktop client (gnome-remote-desktop) presses
    them: a session of mutter's RemoteDesktop API, whose virtual keyboard feeds the same input
    stack as a real one, so the shell's key bindings and the focused window's keyboard see them
    (not XTEST, which reaches only Xwayland). The session lasts while the test's bus connection
    does."""

    def __init__(self, s):
        manager = s.bus.get_object(REMOTE_DESKTOP, "/org/gnome/Mutter/RemoteDesktop")
        path = manager.CreateSession(dbus_interface=REMOTE_DESKTOP)
        self.session = s.bus.get_object(REMOTE_DESKTOP, path)
        self.session.Start(dbus_interface=REMOTE_DESKTOP + ".Session")

    def press(self, *codes):
        """Presses the keys (input event codes) in order, then lets them go in reverse."""
        for code in codes:
            self._key(code, True)
        for code in reversed(codes):
            self._key(code, False)

    def alt(self, digit):
        self.press(KEY_LEFTALT, digit + 1)

    def _key(self, code, pressed):
        self.session.NotifyKeyboardKeycode(dbus.UInt32(code), pressed, dbus_interface=REMOTE_DESKTOP + ".Session")


def focused(s):
    """What has the keyboard focus: "wayland <title>", "x11 <title>" or "" for nothing (the
    desktop)."""
    return shell_eval(s, "let w = global.display.focus_window; w ? (w.get_client_type() === "
                         "imports.gi.Meta.WindowClientType.WAYLAND ? 'wayland ' : 'x11 ') + w.get_title() : ''")


class WaylandWindow:
    """A GTK window on the shell's Wayland socket (tests/desktops/wayland_window.py), given the
    focus; keys() lists the keys it received."""

    def __init__(self, s, title):
        self.s = s
        self.title = title
        self.log = "wayland-window-%d" % len(s.processes)
        self.process = s.spawn(["/usr/bin/python3", os.path.join(HERE, "wayland_window.py"), title],
                               env={"GDK_BACKEND": "wayland"}, log=self.log)
        ready = wait_for(lambda: re.search(r"ready (\w+)|no Wayland display", s.log(self.log)), 20, 0.1,
                         what="the Wayland window to show")
        if ready.group(1) != "GdkWaylandDisplay":
            raise AssertionError("the window is not a Wayland client: %s" % s.log(self.log))
        # A new window may or may not get the focus by itself; a click on it would.
        shell_eval(s, "let w = global.get_window_actors().map(a => a.meta_window).find(w => w.get_title() === %s); "
                      "if (w) w.activate(global.get_current_time()); ''" % json.dumps(title))
        try:
            wait_for(lambda: focused(s) == "wayland " + title, 10, 0.1, what="the focus")
        except TimeoutError:
            raise AssertionError("the Wayland window %r did not get the focus (%r has it)" % (title, focused(s)))

    def keys(self):
        return re.findall(r"^key (\S+)$", self.s.log(self.log), re.M)

    def close(self):
        self.process.terminate()
        self.process.wait(10)
