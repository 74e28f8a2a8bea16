#!/usr/bin/python3
"""A desktop portal for the hotkey tests, run on a private session bus.

It owns org.freedesktop.portal.Desktop and serves the GlobalShortcuts interface as the XDG
desktop portal documents it (CreateSession, BindShortcuts, ListShortcuts, the Request/Response
exchange, Activated), recording what it was asked. The tests steer it through the extra
interface org.wavlet.test.PortalControl. With --without-shortcuts it serves only the Settings
interface, like a portal backend that has no global shortcuts.

Prints "ready" on stdout once the name is owned; ends when stdin closes.
"""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
SETTINGS = "org.freedesktop.portal.Settings"
CONTROL = "org.wavlet.test.PortalControl"


def sender_part(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.sessions = []
        self.bound = []
        self.bind_calls = 0
        self.requests = []

    def _request(self, sender, options):
        token = str(options.get("handle_token", "t%d" % len(self.requests)))
        path = "%s/request/%s/%s" % (PATH, sender_part(sender), token)
        request = Request(self.bus, path)
        self.requests.append(request)
        return path, request

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        path, request = self._request(sender, options)
        token = str(options.get("session_handle_token", "s"))
        session = "%s/session/%s/%s" % (PATH, sender_part(sender), token)
        self.sessions.append(session)
        # Answered before the method returns: a client must listen before it asks.
        request.Response(dbus.UInt32(0), {"session_handle": dbus.String(session)})
        return dbus.ObjectPath(path)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
        path, request = self._request(sender, options)
        self.bind_calls += 1
        self.bound = [
            {
                "id": str(shortcut_id),
                "description": str(props.get("description", "")),
                "preferred_trigger": str(props.get("preferred_trigger", "")),
                "session": str(session),
            }
            for shortcut_id, props in shortcuts
        ]
        results = dbus.Array(
            [
                dbus.Struct(
                    (s["id"], {"description": s["description"], "trigger_description": s["preferred_trigger"]}),
                    signature="sa{sv}",
                )
                for s in self.bound
            ],
            signature="(sa{sv})",
        )
        # Answered after the method returns, as a portal that asks the user first would.
        GLib.idle_add(lambda: request.Response(dbus.UInt32(0), {"shortcuts": results}) and False)
        return dbus.ObjectPath(path)

    @dbus.service.method(SHORTCUTS, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def ListShortcuts(self, session, options, sender=None):
        path, request = self._request(sender, options)
        GLib.idle_add(lambda: request.Response(dbus.UInt32(0), {"shortcuts": dbus.Array([], signature="(sa{sv})")}) and False)
        return dbus.ObjectPath(path)

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Bound(self):
        return json.dumps({"bind_calls": self.bind_calls, "shortcuts": self.bound})

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def Activate(self, shortcut_id):
        self.Activated(dbus.ObjectPath(self.sessions[-1]), shortcut_id, dbus.UInt64(1), {})

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def ActivateInOtherSession(self, shortcut_id):
        self.Activated(dbus.ObjectPath(PATH + "/session/someone_else/s1"), shortcut_id, dbus.UInt64(1), {})


class SettingsOnly(dbus.service.Object):
    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        raise dbus.exceptions.DBusException("org.freedesktop.portal.Error.NotFound")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    if "--without-shortcuts" in sys.argv:
        portal = SettingsOnly(bus, PATH)
    else:
        portal = Portal(bus)
    name = dbus.service.BusName(BUS_NAME, bus)
    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, lambda *a: loop.quit() or False)
    print("ready", flush=True)
    loop.run()
    del name, portal


if __name__ == "__main__":
    main()
