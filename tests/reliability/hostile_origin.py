#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A loopback HTTPS server that answers master playlist requests with hostile bodies and
behaviours, one per channel, for the lookup's hostile-playlist table.

    hostile_origin.py --host live.hostile.localhost --case p1=garbage --case p2=redirect-loop ...

Prints one JSON line when serving: {"port": N, "ca_file": path}. Runs until its standard input ends; every file it
made lives in a temporary folder removed at the end. Every request is counted per channel and
readable at /_count/<channel> (plain text)."""

import argparse
import gzip
import json
import os
import random
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PREFIX = "/hls/live/2118698/"
MB = 1024 * 1024


def make_tls(folder, names):
    run = lambda *a: subprocess.run(a, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", ca_key, "-out", ca, "-days", "1", "-subj", "/CN=Wavlet hostile test CA (throwaway)",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", key, "-out", csr, "-subj", "/CN=" + names[0])
    with open(ext, "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                % ",".join(["DNS:" + n for n in names] + ["IP:127.0.0.1"]))
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
        "-days", "1", "-extfile", ext)
    return ca, cert, key


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        srv = self.server
        # A server that takes the connection and never starts TLS: the second port does only that.
        self.request.settimeout(120)
        if srv.withhold_handshake:
            with srv.lock:
                srv.counts["(no-handshake)"] = srv.counts.get("(no-handshake)", 0) + 1
            time.sleep(120)
            raise ConnectionAbortedError
        self.request = srv.tls.wrap_socket(self.request, server_side=True)
        super().setup()

    def body(self, status, data, ctype="application/vnd.apple.mpegurl", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        srv = self.server
        if self.path.startswith("/_count/"):
            with srv.lock:
                n = srv.counts.get(self.path[len("/_count/"):], 0)
            return self.body(200, b"%d\n" % n, "text/plain")
        cid = self.path[len(PREFIX):].split("/")[0] if self.path.startswith(PREFIX) else ""
        with srv.lock:
            srv.counts[cid] = srv.counts.get(cid, 0) + 1
        mode = srv.cases.get(cid, "missing")
        domain = srv.domain  # the parent domain with the port, as the lookup searches for it
        ok_line = "https://%s/hls/live/2118698/%s/playlist.norewind.m3u8" % (srv.host_port, cid)
        head = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=72000,CODECS=\"mp4a.40.2\"\n"
        if mode == "normal":
            return self.body(200, (head + ok_line + "\n").encode())
        if mode == "garbage":
            rnd = random.Random(7)
            return self.body(200, bytes(rnd.getrandbits(8) for _ in range(64 * 1024)), "application/octet-stream")
        if mode == "invalid-utf8":
            return self.body(200, (head + ok_line + "\n").encode() + b"#EXT-X-X:\xc3\x28\xed\xa0\x80\xff\n")
        if mode == "nul-bytes":
            return self.body(200, (head + ok_line.replace(".norewind", "\0.norewind") + "\n").encode())
        if mode == "huge-body":
            # The matching line first: only the size may make the lookup give up.
            self.send_response(200)
            self.send_header("Content-Type", "application/vnd.apple.mpegurl")
            self.send_header("Content-Length", str(50 * MB))
            self.end_headers()
            first = (head + ok_line + "\n").encode()
            chunk = b"#" + b"x" * (MB - 2) + b"\n"
            try:
                self.wfile.write(first + b"#" * (MB - len(first) - 1) + b"\n")
                for _ in range(49):
                    self.wfile.write(chunk)
            except OSError:
                pass  # the client hung up, as it should
            return
        if mode == "gzip-bomb":
            raw = (head + ok_line + "\n").encode() + b"\n" * (100 * MB)
            packed = gzip.compress(raw, 1)
            return self.body(200, packed, extra=[("Content-Encoding", "gzip")])
        if mode == "long-line":
            line = "https://a.%s/%s.norewind.m3u8" % (domain, "a" * (10 * MB))
            return self.body(200, (head + line + "\n").encode())
        if mode == "file-scheme":
            return self.body(200, (head + "file://%s/etc/passwd\n" % domain + ok_line + "\n").encode())
        if mode == "data-scheme":
            return self.body(200, (head + "data:application/vnd.apple.mpegurl,%%23EXTM3U%%0Ahttps://a.%s/x.m3u8\n"
                                   % domain + ok_line + "\n").encode())
        if mode == "javascript-scheme":
            return self.body(200, (head + "javascript:location='https://a.%s/x.m3u8'\n" % domain
                                   + ok_line + "\n").encode())
        if mode == "relative":
            return self.body(200, (head + "/hls/live/2118698/%s/playlist.norewind.m3u8?origin=%s\n"
                                   "playlist.norewind.m3u8\n" % (cid, domain) + ok_line + "\n").encode())
        if mode == "other-host":
            return self.body(200, (head + "https://evil.example/%s/playlist.norewind.m3u8\n" % domain
                                   + ok_line + "\n").encode())
        if mode == "redirect-loop":
            self.send_response(302)
            self.send_header("Location", self.path)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if mode == "redirect-file":
            self.send_response(302)
            self.send_header("Location", "file:///etc/passwd")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if mode == "never-answers":
            time.sleep(120)
            return
        if mode == "trickle":
            self.send_response(200)
            self.send_header("Content-Type", "application/vnd.apple.mpegurl")
            self.send_header("Content-Length", str(MB))
            self.end_headers()
            try:
                self.wfile.write((head + ok_line + "\n").encode())
                for _ in range(120):
                    self.wfile.write(b"#")
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass
            return
        return self.body(404, b"no such case\n", "text/plain")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # connections the client cut at its time-out: expected here

    def get_request(self):
        conn, addr = self.socket.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return conn, addr


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="live.hostile.localhost")
    p.add_argument("--case", action="append", default=[], help="channel=mode")
    args = p.parse_args()
    folder = tempfile.mkdtemp(prefix="wavlet-hostile-")

    def end(*_):
        shutil.rmtree(folder, ignore_errors=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    domain = args.host.split(".", 1)[1]
    ca, cert, key = make_tls(folder, [args.host, "*." + domain, domain])
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)
    cases = dict(c.split("=", 1) for c in args.case)
    lock = threading.Lock()
    counts = {}
    servers = []
    for withhold in (False, True):
        s = Server(("127.0.0.1", 0), Handler)
        s.tls, s.cases, s.lock, s.counts, s.withhold_handshake = tls, cases, lock, counts, withhold
        servers.append(s)
    port, silent_port = servers[0].server_address[1], servers[1].server_address[1]
    for s in servers:
        s.host_port = "%s:%d" % (args.host, port)
        s.domain = "%s:%d" % (domain, port)
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print(json.dumps({"port": port, "silent_port": silent_port, "ca_file": ca}), flush=True)
    try:
        # Ends with whoever started it: the end of standard input, a closed pipe, or a signal.
        sys.stdin.buffer.read()
    finally:
        end()


if __name__ == "__main__":
    main()
