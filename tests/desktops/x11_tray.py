"""What every X11 desktop must show: the icon in its tray, a click on it opening Wavlet's menu,
DR P2 chosen from that menu playing, and Alt+1 arriving through an X key grab."""

import time

from desktop_session import wait_for


def icon_candidates(s, before, after):
    """Where the icon may have appeared: the parts of the screen that changed when it registered,
    those that were plain panel before first (neighbours that moved aside were not), then the
    rightmost (trays grow to the left)."""
    boxes = [b for b in s.changed_clusters(before, after) if b[2] <= 200 and b[3] <= 100]
    if not boxes:
        raise AssertionError("no icon-sized change on the screen when Wavlet's item registered")

    def plainness(box):
        x, y, w, h = box
        done = s.run(["convert", before, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "-format",
                      "%[fx:standard_deviation]", "info:"], text=True)
        return round(float(done.stdout or 1), 2), -x

    return [(x + w // 2, y + h // 2) for x, y, w, h in sorted(boxes, key=plainness)][:4]


def check_x11_tray(s, menu_button, locate=None):
    """locate(s, before, after) -> the places to click for the icon, likeliest first."""
    time.sleep(2)  # let the desktop finish painting
    before = s.x_screenshot("%s-without-icon" % s.name)
    s.start_app()
    # The host reads the item's icon after registering it, and then repaints.
    time.sleep(2)
    after = s.x_screenshot("%s-tray" % s.name)
    candidates = (locate or icon_candidates)(s, before, after)
    calls = s.monitor_menu()
    asked = lambda: {"AboutToShow", "AboutToShowGroup", "Event", "EventGroup"} & set(calls())  # noqa: E731
    for x, y in candidates:
        print("%s: clicking the icon at %d,%d" % (s.name, x, y), flush=True)
        s.xdotool("mousemove", str(x), str(y), "click", str(menu_button))
        try:
            wait_for(asked, 5, what="the tray host to open Wavlet's menu")
            break
        except TimeoutError:
            s.xdotool("key", "Escape")
    else:
        raise AssertionError("no click opened Wavlet's menu (dbusmenu calls seen: %s)" % calls())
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
