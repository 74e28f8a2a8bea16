#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A long-running playbin3 that switches its address: the warm GStreamer peer of the tune-in bench.

Reads one command a line on stdin: an address plays it (the pipeline goes to READY, takes the new
address and goes to PLAYING), "stop" silences it. Pauses while the pipeline reports buffering, as
gst-play-1.0 does. Usage: warm_playbin.py "<audio sink description>"
"""

import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402

Gst.init(None)
pipeline = Gst.ElementFactory.make("playbin3")
pipeline.set_property("audio-sink", Gst.parse_bin_from_description(sys.argv[1], True))
pipeline.set_property("flags", 0x2 | 0x10)  # audio, software volume
loop = GLib.MainLoop()
buffering = False


def on_message(_bus, message):
    global buffering
    if message.type == Gst.MessageType.BUFFERING:
        below = message.parse_buffering() < 100
        if below != buffering:
            buffering = below
            pipeline.set_state(Gst.State.PAUSED if below else Gst.State.PLAYING)
    elif message.type == Gst.MessageType.ERROR:
        print("error:", message.parse_error()[0].message, file=sys.stderr, flush=True)


def on_line(channel, _condition):
    global buffering
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    command = line.strip()
    pipeline.set_state(Gst.State.READY)
    buffering = False
    if command != "stop":
        pipeline.set_property("uri", command)
        pipeline.set_state(Gst.State.PLAYING)
    return True


bus = pipeline.get_bus()
bus.add_signal_watch()
bus.connect("message", on_message)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                  on_line)
print("ready", flush=True)
loop.run()
pipeline.set_state(Gst.State.NULL)
