#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""An org.freedesktop.Notifications server of the tests' own on the bus named by
DBUS_SESSION_BUS_ADDRESS. Each Notify call is appended to the file given as the first argument
as one JSON line. Tests make it emit ActionInvoked through its extra method
dk.wavlet.Test.InvokeAction(id, key), as a user clicking the notification would, and change the
capabilities it lists ("actions", "body" at first) through dk.wavlet.Test.SetCapabilities."""

import json
import sys

import dbus
import dbus.service
from bus_service import serve

IFACE = "org.freedesktop.Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, log_path):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log_path = log_path
        self.next_id = 1
        self.capabilities = ["actions", "body"]

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        nid = int(replaces_id) or self.next_id
        self.next_id = max(self.next_id, nid) + 1
        record = {
            "id": nid,
            "app_name": str(app_name),
            "app_icon": str(app_icon),
            "summary": str(summary),
            "body": str(body),
            "actions": [str(a) for a in actions],
            "hints": {str(k): str(v) for k, v in hints.items()},
        }
        with open(self.log_path, "a") as log:
            log.write(json.dumps(record) + "\n")
        return dbus.UInt32(nid)

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, dbus.UInt32(3))

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return self.capabilities

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("wavlet-test", "wavlet", "1", "1.2")

    @dbus.service.signal(IFACE, signature="us")
    def ActionInvoked(self, nid, key):
        pass

    @dbus.service.signal(IFACE, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.method("dk.wavlet.Test", in_signature="us", out_signature="")
    def InvokeAction(self, nid, key):
        self.ActionInvoked(dbus.UInt32(nid), key)

    @dbus.service.method("dk.wavlet.Test", in_signature="as", out_signature="")
    def SetCapabilities(self, capabilities):
        self.capabilities = [str(c) for c in capabilities]


def main():
    serve(IFACE, lambda bus: Server(bus, sys.argv[1]))


if __name__ == "__main__":
    main()
