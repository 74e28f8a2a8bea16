#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A desktop portal that serves only org.freedesktop.portal.Inhibit, on the bus named by
DBUS_SESSION_BUS_ADDRESS, for the keep-awake tests. As the real portal does, each Inhibit call
makes a Request object that lives until its Close is called or its caller leaves the bus.
Every event is appended to the file given as the first argument as one JSON line:
{"event": "inhibit", "flags": 4, "reason": ..., "handle": ...}, {"event": "close", "handle": ...}
and {"event": "gone", "handle": ...} (the caller left the bus with the request still open).

Prints "ready" on stdout once the name is owned."""

import json
import sys

import dbus
import dbus.service
from bus_service import serve

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INHIBIT = "org.freedesktop.portal.Inhibit"
REQUEST = "org.freedesktop.portal.Request"


def log(path, **record):
    with open(path, "a") as f:
        f.write(json.dumps(record) + "\n")


class Request(dbus.service.Object):
    def __init__(self, portal, path, sender):
        super().__init__(portal.bus, path)
        self.portal = portal
        self.path = path
        self.sender = sender

    @dbus.service.method(REQUEST, in_signature="", out_signature="", sender_keyword="caller")
    def Close(self, caller=None):
        if caller != self.sender:
            raise dbus.exceptions.DBusException("not yours", name="org.freedesktop.portal.Error.NotAllowed")
        self.portal.end(self, "close")


class Portal(dbus.service.Object):
    def __init__(self, bus, log_path):
        super().__init__(bus, PATH)
        self.bus = bus
        self.log_path = log_path
        self.requests = {}
        bus.add_signal_receiver(self.owner_changed, signal_name="NameOwnerChanged",
                                dbus_interface="org.freedesktop.DBus", path="/org/freedesktop/DBus")

    @dbus.service.method(INHIBIT, in_signature="sua{sv}", out_signature="o", sender_keyword="sender")
    def Inhibit(self, window, flags, options, sender=None):
        token = str(options.get("handle_token", "t%d" % len(self.requests)))
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        self.requests[path] = Request(self, path, sender)
        log(self.log_path, event="inhibit", flags=int(flags), reason=str(options.get("reason", "")), handle=path)
        return dbus.ObjectPath(path)

    def end(self, request, event):
        if self.requests.pop(request.path, None) is None:
            return
        request.remove_from_connection()
        log(self.log_path, event=event, handle=request.path)

    def owner_changed(self, name, old, new):
        if name.startswith(":") and not new:
            for request in [r for r in self.requests.values() if r.sender == name]:
                self.end(request, "gone")


def main():
    serve(BUS_NAME, lambda bus: Portal(bus, sys.argv[1]))


if __name__ == "__main__":
    main()
