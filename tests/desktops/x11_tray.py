# SPDX-License-Identifier: GPL-3.0-or-later
"""What every X11 desktop must show: the icon in its tray, a click on it opening Wavlet's menu,
the wheel over it turned up raising the volume, DR P2 chosen from that menu playing, and Alt+1
arriving through an X key grab."""

import os
import re
import time

import dbus
from desktop_session import SNI, wait_for


def icon_colour(s):
    """The mean colour of the item's own icon (its largest IconPixmap, opaque pixels only)."""
    service, path = s.item
    pixmaps = s.bus.get_object(service, path).Get(SNI, "IconPixmap", dbus_interface=dbus.PROPERTIES_IFACE)
    if not pixmaps:
        return None
    width, height, data = max(pixmaps, key=lambda p: int(p[0]) * int(p[1]))
    data = bytes(data)
    opaque = [data[i + 1:i + 4] for i in range(0, len(data), 4) if data[i] > 128]  # ARGB, big-endian
    if not opaque:
        return None
    return tuple(sum(p[c] for p in opaque) / len(opaque) for c in range(3))


def icon_candidates(s, before, after):
    """Where the icon may have appeared: the parts of the screen that changed when it registered
    (neighbours that moved aside change too), those whose colours come closest to the icon's
    own first."""
    boxes = [b for b in s.changed_clusters(before, after) if b[2] <= 200 and b[3] <= 100]
    if not boxes:
        raise AssertionError("no icon-sized change on the screen when Wavlet's item registered")
    target = icon_colour(s)

    def distance(box):
        if target is None:
            return -box[0]
        x, y, w, h = box
        # The most colourful pixel of the box stands for it: the panel around it is grey.
        done = s.run(["convert", after, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "-depth", "8", "rgb:-"])
        pixels = [done.stdout[i:i + 3] for i in range(0, len(done.stdout), 3)]
        best = min(pixels, key=lambda p: sum((p[c] - target[c]) ** 2 for c in range(3)))
        return sum((best[c] - target[c]) ** 2 for c in range(3))

    return [(x + w // 2, y + h // 2) for x, y, w, h in sorted(boxes, key=distance)][:4]


def relocate(s, icon):
    """Where the icon is now: trays move their items aside when another appears (Plasma's media
    player, once something plays). The spot of the panel's row closest in colour to the icon."""
    target = icon_colour(s)
    if target is None:
        return icon
    shot = s.x_screenshot("%s-now" % s.name)
    size = s.run(["identify", "-format", "%w", shot], text=True).stdout.split()
    width = int(size[0])
    row = s.run(["convert", shot, "-crop", "%dx1+0+%d" % (width, icon[1]), "-depth", "8", "rgb:-"]).stdout
    pixels = [row[i:i + 3] for i in range(0, len(row), 3)]
    distance = [sum((p[c] - target[c]) ** 2 for c in range(3)) for p in pixels]
    best = min(distance)
    near = [x for x, d in enumerate(distance) if d <= best + 300 and abs(x - icon[0]) <= 120]
    return (sum(near) // len(near), icon[1]) if near else icon


# P1's programme in the fake DR: what markup reads as its own, to be shown as written.
PROGRAMME = "Rock & Roll <3"


def read_text(s, shot, box):
    """The text in a box of a screenshot, as OCR reads it: enlarged, in grey, dark on light and
    light on dark (the hosts' tooltips are either), whitespace collapsed."""
    x, y, w, h = box
    seen = []
    for invert in ([], ["-negate"]):
        big = os.path.join(s.out, "%s-tooltip-ocr%s.png" % (s.name, "-negated" if invert else ""))
        s.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-colorspace", "gray",
               "-resize", "400%"] + invert + [big], check=True)
        done = s.run(["tesseract", big, "-", "--psm", "6"], text=True)
        seen.append(" ".join(done.stdout.split()))
    return " | ".join(seen)


def check_tooltip(s, icon, log):
    """Hovering over the icon shows the host's tooltip with the item's lines (channel, programme,
    track from the fake DR), the programme's & and < drawn as written, and the host found its
    markup valid (log: the host's log, where GTK reports markup it cannot parse)."""
    service, path = s.item
    item = s.bus.get_object(service, path)
    text = lambda: str(item.Get(SNI, "ToolTip", dbus_interface=dbus.PROPERTIES_IFACE)[3])  # noqa: E731
    wait_for(lambda: text().count("\n") + text().count("<br>") >= 2 and "Roll" in text(), 30, 0.5,
             what="programme and track in the tooltip (%r)" % text())
    s.xdotool("mousemove", "600", "400")
    time.sleep(1)
    icon = relocate(s, icon)
    away = s.x_screenshot("%s-before-tooltip" % s.name)
    s.xdotool("mousemove", str(icon[0]), str(icon[1]))
    time.sleep(0.5)
    s.xdotool("mousemove", str(icon[0] + 1), str(icon[1]))

    shot = os.path.join(s.out, "%s-tooltip.png" % s.name)

    def shown():
        box = s.changed_box(away, s.x_screenshot("%s-tooltip" % s.name))
        return box if box and box[2] >= 60 and box[3] >= 16 else None

    def markup_refused():
        if re.search(r"markup", s.log(log), re.I):
            raise AssertionError("the host could not read the tooltip's markup:\n" + s.log(log))

    try:
        box = wait_for(shown, 10, 0.5, what="the host's tooltip over the icon")
    except TimeoutError:
        markup_refused()  # GTK shows no tooltip for markup it cannot parse
        raise
    # The host may still be fading the tooltip in: read it once it has settled.
    time.sleep(1)
    box = shown() or box
    print("%s: tooltip shown, %dx%d at %d,%d, for %r" % ((s.name,) + box[2:] + box[:2] + (text(),)), flush=True)
    # Three lines of text and the title: a host that ran them together would draw two.
    if box[3] < 75:
        raise AssertionError("the tooltip is too low for its lines: %s" % (box,))
    markup_refused()
    # Escaping shown as entities ("&amp;"), or a "<" taken for a tag, fails here.
    read = read_text(s, shot, box)
    print("%s: the tooltip reads %r" % (s.name, read), flush=True)
    if PROGRAMME not in read:
        raise AssertionError("the tooltip does not show %r as written; OCR read %r (%s)" % (PROGRAMME, read, shot))


def alt_key_taken(s, key="1"):
    """Whether an X client holds Alt+key on the session's display (x11_key_taken.py)."""
    helper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "x11_key_taken.py")
    answer = s.run(["/usr/bin/python3", helper, key], capture_output=True, text=True, timeout=10)
    if answer.returncode != 0 or answer.stdout.strip() not in ("taken", "free"):
        raise AssertionError("cannot ask the X server about Alt+%s: %s" % (key, answer.stderr))
    return answer.stdout.strip() == "taken"


def check_x11_tray(s, menu_button, locate=None, tooltip_log=None, wheel=True):
    """locate(s, before, after) -> the places to click for the icon, likeliest first; with
    tooltip_log, the host shows a tooltip (and logs its complaints there); with wheel, X's wheel
    buttons over the icon reach it."""
    time.sleep(2)  # let the desktop finish painting
    before = s.x_screenshot("%s-without-icon" % s.name)
    s.start_app(env=s.start_fake_dr() if tooltip_log else None)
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
            icon = (x, y)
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

    # X buttons 4 and 5 are the wheel turned up and down, over the icon.
    def turn(direction, notches):
        s.xdotool("mousemove", str(icon[0]), str(icon[1]))
        for _ in range(notches):
            s.xdotool("click", "4" if direction == "up" else "5")
            time.sleep(0.3)

    if wheel:
        s.check_wheel(turn)

    s.choose("DR P2")
    s.expect_playing("DR P2", "DR P2 chosen from the menu")
    s.xdotool("key", "alt+1")
    s.expect_playing("DR P1", "Alt+1 through the X key grab")
    if not alt_key_taken(s):
        raise AssertionError("Wavlet does not hold Alt+1 on the X server:\n" + s.log("wavlet"))
    if tooltip_log:
        check_tooltip(s, icon, tooltip_log)
