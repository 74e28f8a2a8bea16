# SPDX-License-Identifier: GPL-3.0-or-later
"""Pointer and key input injected into KWin on Wayland through its fake-input protocol
(org_kde_kwin_fake_input, the compositor's counterpart of XTest), spoken directly on the
Wayland socket: a handful of requests need no client library.

    with FakeInput(socket_path) as fake:
        fake.click(1100, 780, BTN_RIGHT)
        fake.wheel(1100, 780, -1)
        fake.key(KEY_ESC)
"""

import os
import socket
import struct

BTN_LEFT = 0x110
BTN_RIGHT = 0x111
KEY_ESC = 1
KEY_1 = 2
KEY_LEFTSHIFT = 42
KEY_LEFTALT = 56

_DISPLAY, _REGISTRY = 1, 2
_AUTHENTICATE, _BUTTON, _AXIS, _MOTION_ABSOLUTE, _KEY = 0, 2, 3, 9, 10


def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def _fixed(value):
    return struct.pack("<i", int(value * 256))


class FakeInput:
    def __init__(self, socket_path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(socket_path)
        self.buffer = b""
        self.next_id = 3  # the server wants new object ids in order
        self._send(_DISPLAY, 1, struct.pack("<I", _REGISTRY))  # wl_display.get_registry
        globals_ = self._roundtrip()
        found = [(name, version) for name, interface, version in globals_ if interface == "org_kde_kwin_fake_input"]
        if not found:
            raise RuntimeError("the compositor offers no org_kde_kwin_fake_input")
        name, version = found[0]
        if version < 4:
            raise RuntimeError("org_kde_kwin_fake_input version %d has no keys" % version)
        # wl_registry.bind(name, new_id of an interface named here)
        self.fake = self._new_id()
        self._send(_REGISTRY, 0, struct.pack("<I", name) + _string("org_kde_kwin_fake_input") +
                   struct.pack("<II", 4, self.fake))
        self._send(self.fake, _AUTHENTICATE, _string("wavlet tests") + _string("clicks and keys of a desktop test"))
        self._roundtrip()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.sock.close()

    def _new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def _send(self, obj, opcode, args=b""):
        self.sock.sendall(struct.pack("<II", obj, (8 + len(args)) << 16 | opcode) + args)

    def _roundtrip(self):
        """wl_display.sync, reading events until its callback is done; returns registry globals."""
        callback = self._new_id()
        self._send(_DISPLAY, 0, struct.pack("<I", callback))
        globals_ = []
        while True:
            while len(self.buffer) < 8:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise RuntimeError("the compositor closed the connection")
                self.buffer += chunk
            obj, word = struct.unpack("<II", self.buffer[:8])
            size, opcode = word >> 16, word & 0xFFFF
            while len(self.buffer) < size:
                self.buffer += self.sock.recv(65536)
            body, self.buffer = self.buffer[8:size], self.buffer[size:]
            if obj == _DISPLAY and opcode == 0:  # wl_display.error
                _, code, length = struct.unpack("<III", body[:12])
                raise RuntimeError("Wayland error %d: %s" % (code, body[12:12 + length - 1].decode()))
            if obj == _REGISTRY and opcode == 0:  # wl_registry.global
                name, length = struct.unpack("<II", body[:8])
                interface = body[8:8 + length - 1].decode()
                (version,) = struct.unpack("<I", body[8 + length + (-length % 4):][:4])
                globals_.append((name, interface, version))
            if obj == callback and opcode == 0:  # wl_callback.done
                return globals_

    def move(self, x, y):
        self._send(self.fake, _MOTION_ABSOLUTE, _fixed(x) + _fixed(y))
        self._roundtrip()

    def click(self, x, y, button=BTN_LEFT):
        self.move(x, y)
        for state in (1, 0):
            self._send(self.fake, _BUTTON, struct.pack("<II", button, state))
            self._roundtrip()

    def wheel(self, x, y, steps):
        """Turns the vertical wheel over x, y: steps of 15 degrees (a notch), negative up, as
        Wayland counts."""
        self.move(x, y)
        self._send(self.fake, _AXIS, struct.pack("<I", 0) + _fixed(15 * steps))
        self._roundtrip()

    def key(self, *keys):
        """Presses the keys in order and lets them go in reverse, e.g. key(KEY_LEFTALT, KEY_1)."""
        for code in keys:
            self._send(self.fake, _KEY, struct.pack("<II", code, 1))
        for code in reversed(keys):
            self._send(self.fake, _KEY, struct.pack("<II", code, 0))
        self._roundtrip()


def socket_path(env):
    return os.path.join(env["XDG_RUNTIME_DIR"], env["WAYLAND_DISPLAY"])
