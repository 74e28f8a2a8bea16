#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A desktop portal for the hotkey tests, run on a private session bus.

It owns org.freedesktop.portal.Desktop and serves the GlobalShortcuts interface as the XDG
desktop portal documents it (CreateSession, BindShortcuts, ListShortcuts, the Request/Response
exchange, Activated, Deactivated), recording what it was asked. The tests steer it through the
extra interface org.wavlet.test.PortalControl. Options, for the portals met in the wild:
  --without-shortcuts  serves only the Settings interface, like a backend without global shortcuts
  --registry           offers org.freedesktop.host.portal.Registry and refuses a session to a
                       connection that has not registered an app id first
  --refuse=WHAT        WHAT is session-response, session-error or bind-response
  --shortcuts-at-create  takes the shortcuts from CreateSession's "shortcuts" option and lists
                       them, as Plasma 5.27's backend does
  --ask                answers BindShortcuts only when told (Answer), as GNOME 48's dialog waits
                       for the user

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
REGISTRY = "org.freedesktop.host.portal.Registry"
SETTINGS = "org.freedesktop.portal.Settings"
CONTROL = "org.wavlet.test.PortalControl"


def sender_part(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, refuse=None, shortcuts_at_create=False):
        super().__init__(bus, PATH)
        self.bus = bus
        self.refuse = refuse
        self.shortcuts_at_create = shortcuts_at_create
        self.sessions = []
        self.bound = []
        self.bind_calls = 0
        self.requests = []
        self.calls = []
        self.app_ids = {}
        self.ask = False
        self.asked = None

    def _record(self, shortcuts, session):
        self.bound = [
            {
                "id": str(shortcut_id),
                "description": str(props.get("description", "")),
                "preferred_trigger": str(props.get("preferred_trigger", "")),
                "session": str(session),
            }
            for shortcut_id, props in shortcuts
        ]

    def _listed(self):
        return dbus.Array(
            [
                dbus.Struct(
                    (s["id"], {"description": s["description"], "trigger_description": s["preferred_trigger"]}),
                    signature="sa{sv}",
                )
                for s in self.bound
            ],
            signature="(sa{sv})",
        )

    def _refuses_session(self, sender):
        return False

    def _request(self, sender, options):
        token = str(options.get("handle_token", "t%d" % len(self.requests)))
        path = "%s/request/%s/%s" % (PATH, sender_part(sender), token)
        request = Request(self.bus, path)
        self.requests.append(request)
        return path, request

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.calls.append("CreateSession")
        if self.refuse == "session-error":
            raise dbus.exceptions.DBusException("no sessions today", name="org.freedesktop.portal.Error.Failed")
        path, request = self._request(sender, options)
        if self.refuse == "session-response" or self._refuses_session(sender):
            request.Response(dbus.UInt32(2), {})
            return dbus.ObjectPath(path)
        token = str(options.get("session_handle_token", "s"))
        session = "%s/session/%s/%s" % (PATH, sender_part(sender), token)
        self.sessions.append(session)
        if self.shortcuts_at_create:
            self._record(options.get("shortcuts", []), session)
        # Answered before the method returns: a client must listen before it asks.
        request.Response(dbus.UInt32(0), {"session_handle": dbus.String(session)})
        return dbus.ObjectPath(path)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
        self.calls.append("BindShortcuts")
        path, request = self._request(sender, options)
        self.bind_calls += 1
        if self.refuse == "bind-response":
            GLib.idle_add(lambda: request.Response(dbus.UInt32(1), {}) and False)
            return dbus.ObjectPath(path)
        if self.ask:
            self.asked = (request, shortcuts, session)
            return dbus.ObjectPath(path)
        self._record(shortcuts, session)
        results = self._listed()
        # Answered after the method returns, as a portal that asks the user first would.
        GLib.idle_add(lambda: request.Response(dbus.UInt32(0), {"shortcuts": results}) and False)
        return dbus.ObjectPath(path)

    @dbus.service.method(SHORTCUTS, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def ListShortcuts(self, session, options, sender=None):
        self.calls.append("ListShortcuts")
        path, request = self._request(sender, options)
        listed = self._listed() if self.bound else dbus.Array([], signature="(sa{sv})")
        GLib.idle_add(lambda: request.Response(dbus.UInt32(0), {"shortcuts": listed}) and False)
        return dbus.ObjectPath(path)

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Bound(self):
        return json.dumps(
            {"bind_calls": self.bind_calls, "shortcuts": self.bound, "calls": self.calls, "app_ids": self.app_ids}
        )

    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def Answer(self, response):
        """The user's answer to the dialog of --ask: 0 added, 1 cancelled."""
        request, shortcuts, session = self.asked
        if response != 0:
            request.Response(dbus.UInt32(response), {})
            return
        self._record(shortcuts, session)
        request.Response(dbus.UInt32(0), {"shortcuts": self._listed()})

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def Activate(self, shortcut_id):
        self.Activated(dbus.ObjectPath(self.sessions[-1]), shortcut_id, dbus.UInt64(1), {})

    @dbus.service.method(CONTROL, in_signature="su", out_signature="")
    def ActivateRepeatedly(self, shortcut_id, times):
        """As a desktop that repeats a held key: the signals back to back, no Deactivated."""
        for _ in range(times):
            self.Activate(shortcut_id)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def Deactivate(self, shortcut_id):
        self.Deactivated(dbus.ObjectPath(self.sessions[-1]), shortcut_id, dbus.UInt64(2), {})

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def ActivateInOtherSession(self, shortcut_id):
        self.Activated(dbus.ObjectPath(PATH + "/session/someone_else/s1"), shortcut_id, dbus.UInt64(1), {})


class PortalWithRegistry(Portal):
    """A newer portal: host apps name themselves before their first request."""

    @dbus.service.method(REGISTRY, in_signature="sa{sv}", out_signature="", sender_keyword="sender")
    def Register(self, app_id, options, sender=None):
        self.calls.append("Register")
        if sender in self.app_ids or self.calls[:-1]:
            raise dbus.exceptions.DBusException(
                "Connection already associated with an application ID", name="org.freedesktop.portal.Error.Failed"
            )
        self.app_ids[sender] = str(app_id)

    def _refuses_session(self, sender):
        return sender not in self.app_ids


class SettingsOnly(dbus.service.Object):
    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        raise dbus.exceptions.DBusException("org.freedesktop.portal.Error.NotFound")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    refuse = next((a.split("=", 1)[1] for a in sys.argv if a.startswith("--refuse=")), None)
    at_create = "--shortcuts-at-create" in sys.argv
    if "--without-shortcuts" in sys.argv:
        portal = SettingsOnly(bus, PATH)
    elif "--registry" in sys.argv:
        portal = PortalWithRegistry(bus, refuse, at_create)
    else:
        portal = Portal(bus, refuse, at_create)
    portal.ask = "--ask" in sys.argv
    name = dbus.service.BusName(BUS_NAME, bus)
    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, lambda *a: loop.quit() or False)
    print("ready", flush=True)
    loop.run()
    del name, portal


if __name__ == "__main__":
    main()
