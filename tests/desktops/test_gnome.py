#!/usr/bin/python3
"""GNOME Shell 43 with the AppIndicator extension, as an X11 compositor on Xvfb: Wavlet's icon
appears in the top bar (the extension's indicator, and on screen), a click opens its menu,
choosing DR P2 plays it, GNOME's media controls list Wavlet's MPRIS player, and Alt+1 reaches it
through an X key grab.

GNOME 43 has no switch for its unsafe mode, without which it refuses Eval and its Screenshot
calls; the test installs a tiny extension of its own that turns it on."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbus  # noqa: E402
from desktop_session import Session, require, wait_for  # noqa: E402
from x11_tray import check_x11_tray  # noqa: E402

UNSAFE = "unsafe-mode@tests.wavlet.dk"
APPINDICATOR = "ubuntu-appindicators@ubuntu.com"
INDICATOR = 'Object.keys(Main.panel.statusArea).find(k => k.startsWith("appindicator"))'


def shell_eval(s, script):
    shell = s.bus.get_object("org.gnome.Shell", "/org/gnome/Shell")
    ok, result = shell.Eval(script, dbus_interface="org.gnome.Shell")
    if not ok:
        raise AssertionError("GNOME Shell refused %r: %s" % (script, result))
    # The answer comes as JSON; strings are all the tests ask for.
    result = json.loads(str(result)) if str(result) else ""
    return result if isinstance(result, str) else json.dumps(result)


def install_unsafe_mode(s):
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


def locate_indicator(s, before, after):
    """The extension's indicator for Wavlet, and its centre on screen."""
    key = wait_for(lambda: shell_eval(s, INDICATOR + ' || ""'), 10, what="the AppIndicator indicator")
    print("gnome: the extension shows %s" % key, flush=True)
    box = shell_eval(s, "let a = Main.panel.statusArea[%s]; let [x, y] = a.get_transformed_position(); "
                        "let [w, h] = a.get_transformed_size(); [x, y, w, h].map(Math.round).join(' ')" % INDICATOR)
    x, y, w, h = map(int, box.split())
    if not a_visible(s) or w < 8 or h < 8:
        raise AssertionError("the indicator is not shown: %s" % box)
    return [(x + w // 2, y + h // 2)]


def a_visible(s):
    return shell_eval(s, "Main.panel.statusArea[%s].visible" % INDICATOR) == "true"


def main():
    require("gnome-shell", "Xvfb", "xdotool", "import")
    if not os.path.isdir("/usr/share/gnome-shell/extensions/" + APPINDICATOR):
        require("gnome-shell-extension-appindicator")
    with Session("gnome") as s:
        s.env.update({"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "x11"})
        s.start_xvfb()
        # GNOME 43 ends at once without a system bus (it asks logind); an empty one will do.
        s.start_bus(system=True)
        install_unsafe_mode(s)
        t = time.monotonic()
        s.spawn("gnome-shell", ["gnome-shell", "--x11", "--replace"])
        wait_for(lambda: s.owned("org.gnome.Shell.Screenshot") and s.owned("org.kde.StatusNotifierWatcher"), 60,
                 0.25, what="GNOME Shell and the AppIndicator extension")
        s.wait_tray(30)
        wait_for(lambda: shell_eval(s, "global.context.unsafe_mode") == "true", 10, what="unsafe mode")
        s.mark("GNOME ready", t)
        # It starts in the Overview, and tells root that it is privileged: neither helps a screenshot.
        # (The Overview also holds the keyboard, so the hotkeys would not reach any X client.)
        wait_for(lambda: shell_eval(s, "String(Main.layoutManager._startingUp)") == "false", 20,
                 what="the shell to finish starting")
        shell_eval(s, "Main.overview.hide(); Main.messageTray._bannerBin.hide(); ''")
        wait_for(lambda: shell_eval(s, "String(Main.overview.visible || Main.overview.animationInProgress)")
                 == "false", 10, what="the Overview to close")
        check_x11_tray(s, menu_button=1, locate=locate_indicator)
        players = shell_eval(s, "Array.from(Main.panel.statusArea.dateMenu._messageList._mediaSection"
                                "._players.keys()).join(',')")
        if s.mpris_name() not in players.split(","):
            raise AssertionError("GNOME's media controls do not list %s: %r" % (s.mpris_name(), players))
        print("gnome: the media controls list %s" % players, flush=True)
    print("gnome: passed")


if __name__ == "__main__":
    main()
