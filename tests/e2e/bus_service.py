# SPDX-License-Identifier: GPL-3.0-or-later
"""What the e2e tests' stand-ins for desktop services (fake_logind.py, fake_network_manager.py,
inhibit_portal.py, notification_server.py, sni_watcher.py) share: they serve on the bus named by
DBUS_SESSION_BUS_ADDRESS (the e2e session points the system bus there too), own their name, print
"ready" on stdout once it is theirs and run until ended."""

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def serve(bus_name, make):
    """make(bus) builds the service's objects; then bus_name is owned and the main loop runs."""
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = make(bus)
    name = dbus.service.BusName(bus_name, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del service, name
