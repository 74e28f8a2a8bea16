#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""NetworkManager's Metered property for the update tests, on the bus named by
DBUS_SESSION_BUS_ADDRESS (the e2e session points the system bus there too). The first argument
is the NMMetered value to report (1 yes, 2 no, 3 guessed yes, 4 guessed no).

Prints "ready" on stdout once the name is owned."""

import sys

import dbus
import dbus.service
from bus_service import serve

BUS_NAME = "org.freedesktop.NetworkManager"
PATH = "/org/freedesktop/NetworkManager"
PROPERTIES = "org.freedesktop.DBus.Properties"


class Manager(dbus.service.Object):
    def __init__(self, bus, metered):
        super().__init__(bus, PATH)
        self.metered = metered

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != BUS_NAME or name != "Metered":
            raise dbus.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return dbus.UInt32(self.metered)


def main():
    serve(BUS_NAME, lambda bus: Manager(bus, int(sys.argv[1])))


if __name__ == "__main__":
    main()
