"""What every X11 desktop must show: the icon in its tray, a click on it opening Wavlet's menu,
DR P2 chosen from that menu playing, and Alt+1 arriving through an X key grab."""

import time

from desktop_session import wait_for


def find_icon(s, before, after):
    """Where the icon appeared: the rightmost part of the screen that changed when it registered
    (trays grow to the left; what stands right of them stays put)."""
    boxes = s.changed_clusters(before, after)
    if not boxes:
        raise AssertionError("the screen did not change when Wavlet's item registered")
    x, y, w, h = boxes[-1]
    if w > 200 or h > 100:
        raise AssertionError("more than an icon changed on the screen: %dx%d at %d,%d" % (w, h, x, y))
    return x + w // 2, y + h // 2


def check_x11_tray(s, menu_button, locate=None):
    """locate(s, before, after) -> (x, y) of the icon; by default the screen's change."""
    time.sleep(2)  # let the desktop finish painting
    before = s.x_screenshot("%s-without-icon" % s.name)
    s.start_app()
    # The host reads the item's icon after registering it, and then repaints.
    time.sleep(2)
    after = s.x_screenshot("%s-tray" % s.name)
    x, y = (locate or find_icon)(s, before, after)
    print("%s: icon at %d,%d" % (s.name, x, y), flush=True)

    calls = s.monitor_menu()
    s.xdotool("mousemove", str(x), str(y), "click", str(menu_button))
    wait_for(lambda: {"AboutToShow", "AboutToShowGroup", "Event", "EventGroup"} & set(calls()), 10,
             what="the tray host to open Wavlet's menu (dbusmenu calls seen: %s)" % calls())
    time.sleep(1.5)
    opened = s.x_screenshot("%s-tray-menu" % s.name)
    box = s.changed_box(after, opened)
    if not box or box[2] < 80 or box[3] < 150:
        raise AssertionError("no menu appeared on screen after the click (changed: %s)" % (box,))
    print("%s: menu shown, %dx%d at %d,%d; host called %s" % ((s.name,) + box[2:] + box[:2] + (sorted(set(calls())),)),
          flush=True)
    # A menu left open keeps the keyboard to itself; Alt+1 below needs it closed.
    def closed():
        s.xdotool("key", "Escape")
        time.sleep(0.5)
        box = s.changed_box(after, s.x_screenshot("%s-menu-closed" % s.name))
        return box is None or box[2] < 80 or box[3] < 150

    wait_for(closed, 10, what="the menu to close on Escape")

    s.choose("DR P2")
    s.expect_playing("DR P2", "DR P2 chosen from the menu")
    s.xdotool("key", "alt+1")
    s.expect_playing("DR P1", "Alt+1 through the X key grab")
    if "X key grabs" not in s.log("wavlet"):
        raise AssertionError("Wavlet did not say it grabs the hotkeys from X:\n" + s.log("wavlet"))
