#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""logind's Inhibit for the keep-awake tests, on the bus named by DBUS_SESSION_BUS_ADDRESS (the
e2e session points the system bus there too). As logind does, Inhibit hands back the write end
of a pipe; the lock holds until every copy of that descriptor is closed, which the caller does
to release it or the kernel does when the caller dies. Each event is appended to the file given
as the first argument as one JSON line: {"event": "inhibit", "what": ..., "who": ..., "why": ...,
"mode": ..., "lock": n} and {"event": "released", "lock": n}.

Prints "ready" on stdout once the name is owned."""

import json
import os
import sys

import dbus
import dbus.service
from bus_service import serve
from gi.repository import GLib

BUS_NAME = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"


class Manager(dbus.service.Object):
    def __init__(self, bus, log_path):
        super().__init__(bus, PATH)
        self.log_path = log_path
        self.locks = 0

    def log(self, **record):
        with open(self.log_path, "a") as f:
            f.write(json.dumps(record) + "\n")

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        self.locks += 1
        lock = self.locks
        read_end, write_end = os.pipe()
        self.log(event="inhibit", what=str(what), who=str(who), why=str(why), mode=str(mode), lock=lock)

        def released(fd, condition):
            self.log(event="released", lock=lock)
            os.close(fd)
            return False

        GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, read_end, GLib.IOCondition.HUP | GLib.IOCondition.IN, released)
        handed = dbus.types.UnixFd(write_end)  # a copy: ours is closed at once
        os.close(write_end)
        return handed


def main():
    serve(BUS_NAME, lambda bus: Manager(bus, sys.argv[1]))


if __name__ == "__main__":
    main()
