#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Tune-in latency, steady cost and idle wake-ups of Wavlet and of other players, side by side,
on the live HLS test origin (tests/fixtures/hls_origin.py) on 127.0.0.1.

Every player writes its decoded audio, 16-bit mono at 48 kHz, into one FIFO that this script
reads: GStreamer players through a filesink audio sink description (Wavlet's WAVLET_AUDIO_SINK,
gst-play's --audiosink, Goodvibes' custom output pipeline), mpv through its PCM writer and ffplay
through SDL's disk audio driver. Tune-in is the time from the command to the first buffer of the
channel's tone reaching that sink: the tone's frequency is checked, so sound left over from the
channel before never counts.

The origin's throwaway CA is made trusted by bind-mounting a bundle (the system's plus that CA)
over the system bundle inside a private mount namespace, so that every player, Wavlet included,
verifies TLS exactly as it does in normal use. Needs root (or unprivileged user namespaces).

Run through bench/run.sh, which builds Wavlet first. Prints figures; never fails on speed.
"""

import argparse
import array
import json
import os
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))

RATE = 48000
TONES = {"p1": 440, "p2": 660, "p3": 880}
HOTKEYS = {"p1": "alt+1", "p2": "alt+2", "p3": "alt+3"}  # the default bindings of slots 1..3
PATH_PREFIX = "/hls/live/2118698/"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def log(*args):
    print(*args, file=sys.stderr, flush=True)


# --- the audio every player writes -------------------------------------------------------------


class SoundWatch:
    """Reads the FIFO all players write to and finds the first buffer of an expected tone."""

    THRESHOLD = 500  # of 32767: well above dither and the decoder's start, well below the tone
    CHECK_SAMPLES = 2400  # 50 ms of tone to tell its frequency by zero crossings

    def __init__(self, path):
        self.path = path
        os.mkfifo(path)
        self.read_fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        # Held open so that the pipe never reports end-of-file between two writers.
        self.keep_fd = os.open(path, os.O_WRONLY)
        os.set_blocking(self.read_fd, True)
        self.lock = threading.Lock()
        self.expect = None
        self.format = "h"  # 16-bit integers; "f" for 32-bit floats
        self.frequencies = []  # of the sound heard since arming, for --verbose
        self.onset = None
        self.pending = None  # (read time, samples since the candidate onset)
        self.longest_break = 0.0  # the writer's longest stop since the onset, in seconds
        self.last_data = time.monotonic()
        self.last_read = time.monotonic()
        self.bytes = 0
        self.odd = b""
        threading.Thread(target=self._run, daemon=True).start()

    def arm(self, tone, sample_format="h"):
        with self.lock:
            self.expect, self.onset, self.pending = tone, None, None
            self.longest_break = 0.0
            self.frequencies = []
            self.format = sample_format

    def result(self):
        with self.lock:
            return self.onset

    def break_ms(self):
        """The longest the writer stopped since the onset: a player that paused right after it
        started (a stall) shows here, while the onset alone would look quick."""
        with self.lock:
            return self.longest_break * 1000 if self.onset is not None else None

    def quiet_for(self):
        return time.monotonic() - self.last_data

    def _run(self):
        while True:
            data = os.read(self.read_fd, 1 << 16)
            now = time.monotonic()
            if not data:
                continue
            self.bytes += len(data)
            data = self.odd + data
            width = 2 if self.format == "h" else 4
            cut = len(data) - len(data) % width
            data, self.odd = data[:cut], data[cut:]
            samples = array.array(self.format)
            samples.frombytes(data)
            if self.format == "f":
                samples = array.array("h", (int(max(-1.0, min(1.0, x)) * 32767) for x in samples))
            loud = bool(samples) and (max(samples) > self.THRESHOLD or min(samples) < -self.THRESHOLD)
            if loud:
                self.last_data = now
            gap = now - self.last_read
            self.last_read = now
            with self.lock:
                if self.onset is not None:
                    self.longest_break = max(self.longest_break, gap)
                if self.expect is None or self.onset is not None:
                    continue
                if gap > 0.1:
                    # The writer had stopped (a player paused or switched away): what is pending
                    # is the cut-off tail of the sound before, not the start of the new one.
                    self.pending = None
                self._look(now, samples)

    def _look(self, now, samples):
        if self.pending is None:
            if not samples or (max(samples) <= self.THRESHOLD and min(samples) >= -self.THRESHOLD):
                return
            for i, x in enumerate(samples):
                if abs(x) > self.THRESHOLD:
                    self.pending = (now, list(samples[i:]))
                    break
        else:
            self.pending[1].extend(samples)
        if self.pending is None or len(self.pending[1]) < self.CHECK_SAMPLES:
            return
        at, tail = self.pending
        window = tail[: self.CHECK_SAMPLES]
        crossings = sum(1 for a, b in zip(window, window[1:]) if (a < 0) != (b < 0))
        freq = crossings / 2 / (len(window) / RATE)
        self.frequencies.append(round(freq))
        # Tight enough that a window still holding a few ms of the channel before fails.
        if abs(freq - self.expect) <= 0.07 * self.expect:
            self.onset = at
            self.expect = None
        else:
            # Sound of another channel still on its way out, or a glitch: look further on.
            rest = tail[self.CHECK_SAMPLES :]
            self.pending = None
            if rest:
                self._look(now, array.array("h", rest))

    def wait(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            onset = self.result()
            if onset is not None:
                return onset
            time.sleep(0.002)
        return None

    def wait_quiet(self, seconds=0.3, timeout=5):
        deadline = time.monotonic() + timeout
        while self.quiet_for() < seconds and time.monotonic() < deadline:
            time.sleep(0.02)


# --- the origin ---------------------------------------------------------------------------------


class Origin:
    def __init__(self, workdir, python):
        self.dir = os.path.join(workdir, "origin")
        os.makedirs(self.dir, exist_ok=True)
        self.log_path = os.path.join(workdir, "requests.jsonl")
        ready = os.path.join(workdir, "origin.json")
        self.process = subprocess.Popen(
            [python, os.path.join(ROOT, "tests", "fixtures", "hls_origin.py"), "--host", "127.0.0.1",
             "--channels", ",".join(TONES), "--state-dir", self.dir, "--backlog", "20", "--window", "120",
             "--log", self.log_path, "--ready-file", ready],
            stdout=subprocess.DEVNULL, start_new_session=True)
        deadline = time.time() + 60
        while not os.path.exists(ready):
            if self.process.poll() is not None or time.time() > deadline:
                raise RuntimeError("the test origin did not start")
            time.sleep(0.1)
        with open(ready) as f:
            self.status = json.load(f)
        self.port = self.status["port"]
        self.host = "127.0.0.1:%d" % self.port

    def master(self, cid):
        return "https://%s%s%s/masterab.m3u8" % (self.host, PATH_PREFIX, cid)

    def control(self, path):
        url = "http://127.0.0.1:%d%s" % (self.status["control_port"], path)
        with urllib.request.urlopen(url, timeout=5) as r:
            return json.load(r)

    def set_delay(self, ms):
        self.control("/delay?ms=0")
        if ms > 0:
            self.control("/delay?ms=%g" % ms)

    def requests(self):
        with open(self.log_path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


def network_floor(requests, since, channel):
    """Sum of the logged times of the master playlist, the first media playlist and the first
    segment fetched for the channel after the wall-clock time since; None if one is missing."""
    master = media = segment = None
    for r in requests:
        if r["t"] < since or r["channel"] != channel or r["status"] != 200:
            continue
        if r["kind"] == "master" and master is None:
            master = r
        elif r["kind"] == "media" and media is None:
            media = r
        elif r["kind"] == "segment" and segment is None:
            segment = r
    if not (master and media and segment):
        return None
    return (master["took"] + media["took"] + segment["took"]) * 1000


# --- processes ----------------------------------------------------------------------------------


def family(pid):
    """The process and all its descendants (Wavlet's playback host, a player's helpers)."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for tid in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, tid)) as f:
                    todo.extend(int(c) for c in f.read().split())
        except (FileNotFoundError, ProcessLookupError):
            continue
    return out


def read_proc(path):
    try:
        with open(path) as f:
            return f.read()
    except (FileNotFoundError, ProcessLookupError):
        return None


def proc_stat(pid):
    """Of one process, all its threads: {"comm", "cpu" (s of user + system time), "rss",
    "RssAnon", "RssFile", "RssShmem", "pss", "Pss_Anon", "Pss_File" (kB)}; None once it is gone."""
    stat, status, rollup = (read_proc("/proc/%d/%s" % (pid, n)) for n in ("stat", "status", "smaps_rollup"))
    if stat is None or status is None:
        return None
    head, tail = stat.rsplit(")", 1)
    fields = tail.split()
    out = {"comm": head.split("(", 1)[1], "cpu": (int(fields[11]) + int(fields[12])) / CLOCK_TICKS}
    for line in status.splitlines():
        key = line.split(":")[0]
        if key in ("VmRSS", "RssAnon", "RssFile", "RssShmem"):
            out["rss" if key == "VmRSS" else key] = int(line.split()[1])
    for line in (rollup or "").splitlines():
        key = line.split(":")[0]
        if key in ("Pss", "Pss_Anon", "Pss_File"):
            out[key.lower() if key == "Pss" else key] = int(line.split()[1])
    return out


def family_stat(pid):
    """{pid: proc_stat} over the process and its descendants."""
    return {p: s for p in family(pid) for s in [proc_stat(p)] if s is not None}


def resident_pages(pid):
    """The physical frames the process has in memory (needs root for the frame numbers)."""
    return set(frame for frame, _, _ in mapped_frames(pid))


def mapped_frames(pid):
    """(frame, the mapping's /proc/pid/maps line split, whether the page is the file's own (not a
    private copy)) for each resident page of the process (needs root for the frame numbers)."""
    with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/pagemap" % pid, "rb") as pagemap:
        for line in maps:
            fields = line.split(None, 5)
            start, end = (int(x, 16) // 4096 for x in fields[0].split("-"))
            if start >= 1 << 35:  # [vsyscall]
                continue
            pagemap.seek(start * 8)
            entries = array.array("Q", pagemap.read((end - start) * 8))
            for e in entries:
                if e >> 63:
                    yield e & ((1 << 55) - 1), fields, bool(e >> 61 & 1)


def union_rss_mb(pid):
    """The memory of the process and its descendants with each shared page counted once, as one
    process mapping it all would count it; None without root."""
    if os.geteuid() != 0:
        return None
    try:
        return len(set().union(*(resident_pages(p) for p in family(pid)))) * 4096 / 1024 ** 2
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None


def mapping_kind(fields, anon):
    """What a mapping holds: a file's base name, "[heap]" (the main arena and malloc's other
    arenas), "[thread stacks]", "[anonymous]" (other mmaps), or the kernel's own name."""
    path = fields[5].strip() if len(fields) > 5 else ""
    if path.startswith("/"):
        return os.path.basename(path).split(" (deleted)")[0]
    if path == "[stack]":
        return "[thread stacks]"
    return path or anon.get(int(fields[0].split("-")[0], 16), "[anonymous]")


def anonymous_kinds(pid):
    """{start address: "[thread stacks]" or "[heap]"} for the process's unnamed mappings that are
    threads' stacks (sized by the stack limit, a guard page below: glibc's shape) or malloc's
    arenas (the read-write head of a 64 MB aligned reservation)."""
    spans = []
    for line in (read_proc("/proc/%d/maps" % pid) or "").splitlines():
        fields = line.split(None, 5)
        start, end = (int(x, 16) for x in fields[0].split("-"))
        spans.append((start, end, fields[1], len(fields) > 5 and fields[5].strip() != ""))
    limit = resource.getrlimit(resource.RLIMIT_STACK)[0]
    arena = 64 * 1024 * 1024
    out = {}
    for i, (start, end, perms, named) in enumerate(spans):
        if named or not perms.startswith("rw"):
            continue
        below = spans[i - 1] if i else None
        above = spans[i + 1] if i + 1 < len(spans) else None
        if (below and below[1] == start and below[2].startswith("---") and not below[3]
                and below[1] - below[0] == 4096 and end - below[0] in (limit, limit + 4096)):
            out[start] = "[thread stacks]"
        elif start % arena == 0 and (end - start == arena or (
                above and above[0] == end and above[2].startswith("---") and above[1] - start == arena)):
            out[start] = "[heap]"
    return out


def page_breakdown(pid, names=None):
    """Each resident page of the process and its descendants counted once, by what holds it:
    {kind: {owner: kB}}, owner the process's name (names: {pid: name}), or "shared" for a page
    more than one of them maps; each file's private copies (relocations) as "kind (copies)"."""
    owners = {}
    for p in family(pid):
        name = (names or {}).get(p) or (read_proc("/proc/%d/comm" % p) or "?").strip()
        anon = anonymous_kinds(p)
        try:
            for frame, fields, own in mapped_frames(p):
                kind = mapping_kind(fields, anon)
                if len(fields) > 5 and fields[5].startswith("/") and not own:
                    kind += " (copies)"
                seen = owners.get(frame)
                owners[frame] = (kind, name) if seen is None else (seen[0], "shared" if seen[1] != name else name)
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue
    out = {}
    for kind, owner in owners.values():
        row = out.setdefault(kind, {})
        row[owner] = row.get(owner, 0) + 4
    return out


# What the files of page_breakdown belong to, first match wins.
BREAKDOWN_GROUPS = [
    ("heap (malloc)", r"^\[heap\]$"),
    ("thread stacks", r"^\[thread stacks\]$"),
    ("other anonymous memory", r"^\[|^memfd:|^orcexec"),
    ("Wavlet's own code", r"^wavlet"),
    ("Qt", r"^libQt6|^libq[a-z]+\.so$|inputcontextplugin|^libpcre2-16|^libdouble-conversion|^libb2|^libgomp|^libmd4c"),
    ("X11, xcb, GL", r"^libX|^libxcb|^libxkb|^libGL|^libOpenGL|^libEGL|^libICE|^libSM"),
    ("fonts and text drawing", r"freetype|harfbuzz|fontconfig|graphite|png16|\.tt[fc]$|\.otf$|-le64\.cache|expat"),
    ("ICU", r"^libicu"),
    ("OpenSSL (hlsdemux2's AES)", r"^libcrypto|^libssl"),
    ("what libsoup links (HTTP/2, krb5)", r"curl|ssh2|rtmp|ldap|lber|sasl|nghttp2|psl|idn2|unistring|brotli|zstd|gssapi|krb5|"
                                  r"k5crypto|com_err|keyutils|resolv"),
    ("GnuTLS and its crypto", r"gnutls|nettle|hogweed|gmp|p11-kit|tasn1|gcrypt|gpg-error"),
    ("GStreamer plugins", r"^libgst(?!.*-1\.0)"),
    ("GStreamer libraries", r"^libgst|^liborc|^libdw|^libelf|^libunwind"),
    ("the pulse client and its codecs", r"pulse|sndfile|FLAC|vorbis|opus|mpg123|mp3lame|ogg|asyncns"),
    ("GLib, GIO, libsoup and what they link", r"glib|gio|gobject|gmodule|soup|proxy|dconf|gschemas|pcre2-8|ffi|mount|"
                                              r"blkid|selinux|sqlite|xml2|lzma|bz2|^libz\.|lz4|systemd|cap\.|dbus"),
    ("C and C++ runtime, locale", r"^libc\.|^libm\.|stdc\+\+|ld-linux|gcc_s|^LC_|^SYS_LC|locale|gconv|libbsd|libmd\."),
    ("other libraries", r"."),
]


def group_breakdown(breakdown):
    """page_breakdown summed by BREAKDOWN_GROUPS: {group: {owner: kB}}."""
    out = {}
    for kind, row in breakdown.items():
        name = kind.replace(" (copies)", "")
        group = next(g for g, pattern in BREAKDOWN_GROUPS if re.search(pattern, name))
        into = out.setdefault(group, {})
        for owner, kb in row.items():
            into[owner] = into.get(owner, 0) + kb
    return out


def print_breakdown(breakdown, indent="    ", top=40):
    """The breakdown of page_breakdown as a table, largest first, MB."""
    owners = sorted({o for row in breakdown.values() for o in row} - {"shared"}) + ["shared"]
    total = {o: sum(row.get(o, 0) for row in breakdown.values()) for o in owners}
    print(indent + "%-34s %s %8s" % ("what", " ".join("%8s" % o[:8] for o in owners), "all"))
    ranked = sorted(breakdown.items(), key=lambda kv: -sum(kv[1].values()))
    rest = {o: 0 for o in owners}
    for i, (kind, row) in enumerate(ranked):
        if i >= top:
            for o in owners:
                rest[o] += row.get(o, 0)
            continue
        print(indent + "%-34s %s %8.2f" % (kind[:34], " ".join("%8.2f" % (row.get(o, 0) / 1024) for o in owners),
                                          sum(row.values()) / 1024))
    if len(ranked) > top:
        print(indent + "%-34s %s %8.2f" % ("(%d more)" % (len(ranked) - top),
                                          " ".join("%8.2f" % (rest[o] / 1024) for o in owners),
                                          sum(rest.values()) / 1024))
    print(indent + "%-34s %s %8.2f" % ("all", " ".join("%8.2f" % (total[o] / 1024) for o in owners),
                                      sum(total.values()) / 1024))


def context_switches(pid):
    """{"process/thread[tid]": (voluntary, involuntary switches)} over the threads of the process
    and of its descendants."""
    out = {}
    for p in family(pid):
        comm = (read_proc("/proc/%d/comm" % p) or "?").strip()
        try:
            tids = os.listdir("/proc/%d/task" % p)
        except FileNotFoundError:
            continue
        for tid in tids:
            name, status = read_proc("/proc/%d/task/%s/comm" % (p, tid)), read_proc("/proc/%d/task/%s/status" % (p, tid))
            if name is None or status is None:
                continue
            counts = dict(line.split(":") for line in status.splitlines() if "ctxt_switches" in line)
            out["%s/%s[%s]" % (comm, name.strip(), tid)] = (int(counts["voluntary_ctxt_switches"]),
                                                           int(counts["nonvoluntary_ctxt_switches"]))
    return out


def steady_cost(pid, seconds):
    """Mean CPU % of one core, summed over the process and its descendants, and the peak and
    median of their summed RSS and PSS (MB) over the span, with the share of each process."""
    start = family_stat(pid)
    t0 = time.monotonic()
    rss, pss = [], []
    while time.monotonic() - t0 < seconds:
        time.sleep(1)
        now = family_stat(pid)
        rss.append(sum(s.get("rss", 0) for s in now.values()) / 1024)
        pss.append(sum(s.get("pss", 0) for s in now.values()) / 1024)
    end = family_stat(pid)
    wall = time.monotonic() - t0
    # Per pid, so that a helper started on the way counts from its start and none is subtracted.
    processes = [{"comm": s["comm"], "cpu_percent": (s["cpu"] - start.get(p, {"cpu": 0})["cpu"]) / wall * 100,
                  "rss_mb": s.get("rss", 0) / 1024, "pss_mb": s.get("pss", 0) / 1024} for p, s in end.items()]
    total = lambda key: sum(s.get(key, 0) for s in end.values()) / 1024
    return {"cpu_percent": sum(x["cpu_percent"] for x in processes), "processes": processes,
            "rss_max_mb": max(rss), "rss_median_mb": statistics.median(rss), "pss_max_mb": max(pss),
            "pss_median_mb": statistics.median(pss), "anon_mb": total("RssAnon"), "file_mb": total("RssFile"),
            "pss_anon_mb": total("Pss_Anon"), "pss_file_mb": total("Pss_File"), "union_mb": union_rss_mb(pid)}


def largest_mappings(pid, count=8):
    """The files whose mapped pages count most, over the process and its descendants:
    [(RSS summed in MB, PSS summed in MB, file name)], by RSS."""
    sizes = {}
    for p in family(pid):
        path = None
        for line in (read_proc("/proc/%d/smaps" % p) or "").splitlines():
            head = line.split()
            if len(head) >= 5 and "-" in head[0] and ":" in head[3]:
                path = head[5] if len(head) >= 6 else "[anonymous]"
            elif line.startswith(("Rss:", "Pss:")) and path:
                rss_pss = sizes.setdefault(path, [0, 0])
                rss_pss[line.startswith("Pss:")] += int(head[1])
    ranked = sorted(((r / 1024, q / 1024, p) for p, (r, q) in sizes.items() if p.startswith("/")), reverse=True)
    return [(round(r, 1), round(q, 1), os.path.basename(p)) for r, q, p in ranked[:count]]


def switch_rates(before, after, seconds):
    """From two context_switches samples: the switches per second over all threads, the voluntary
    ones alone, and {"process/thread": switches per second}, threads of one name added up."""
    by_name, total, voluntary = {}, 0, 0
    for key, (v, n) in after.items():
        v0, n0 = before.get(key, (0, 0))
        name = key.rsplit("[", 1)[0]
        by_name[name] = by_name.get(name, 0) + (v - v0 + n - n0) / seconds
        total += (v - v0 + n - n0) / seconds
        voluntary += (v - v0) / seconds
    return total, voluntary, by_name


def wakeups(pid, seconds):
    """Context switches per second over the process's and its descendants' threads: the total,
    the voluntary ones alone (the thread went to sleep: a wake-up; the others are preemptions,
    which grow with the machine's load), and {"process/thread": total per second}, threads of
    one name added up."""
    before = context_switches(pid)
    time.sleep(seconds)
    total, voluntary, by_name = switch_rates(before, context_switches(pid), seconds)
    ranked = sorted(((round(v, 2), k) for k, v in by_name.items() if v > 0), reverse=True)
    return total, voluntary, {k: v for v, k in ranked}


def stop_process(process, timeout=5):
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


# --- the players --------------------------------------------------------------------------------


def gst_sink(fifo):
    return ("audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=%d,channels=1 ! "
            "filesink location=%s buffer-mode=unbuffered sync=true" % (RATE, fifo))


class CommandPlayer:
    """A player started per tune-in with the master playlist's address on its command line."""

    def __init__(self, name, argv, env=None, steady_argv=None):
        self.name = name
        self.argv = argv
        self.steady_argv = steady_argv or argv
        self.env = dict(os.environ, **(env or {}))
        self.process = None
        self.sample_format = "h"
        self.warm = False

    def available(self):
        return shutil.which(self.argv("x")[0]) is not None

    def start(self, url, steady=False):
        argv = (self.steady_argv if steady else self.argv)(url)
        t = time.monotonic()
        w = time.time()
        self.process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        return t, w

    def pid(self):
        return self.process.pid

    def stop(self):
        if self.process:
            stop_process(self.process)
            self.process = None


class Goodvibes:
    """Debian's Goodvibes, running once; each tune-in is `goodvibes-client play <address>`."""

    name = "goodvibes"
    warm = True
    # Its output pipeline must be one element (it is made with gst_parse_launch and used as the
    # sink itself), so the sink gets the decoder's own format: 32-bit float, mono, 48 kHz.
    sample_format = "f"
    argv = steady_argv = None

    def __init__(self, desk, fifo, workdir):
        self.desk = desk
        self.config = os.path.join(workdir, "goodvibes-config")
        os.makedirs(self.config, exist_ok=True)
        self.env = {"XDG_CONFIG_HOME": self.config, "GSETTINGS_BACKEND": "keyfile"}
        self.fifo = fifo
        self.process = None

    def available(self):
        return shutil.which("goodvibes") is not None and shutil.which("goodvibes-client") is not None

    def _gsettings(self, *args):
        subprocess.run(["gsettings", "set", "io.gitlab.Goodvibes.Core", *args], env=dict(self.desk.env, **self.env),
                       check=True, capture_output=True)

    def launch(self):
        self._gsettings("pipeline-enabled", "true")
        self._gsettings("pipeline-string", "filesink location=%s buffer-mode=unbuffered sync=true" % self.fifo)
        self._gsettings("autoplay", "false")
        self.process = self.desk.spawn(["goodvibes", "--without-ui"], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while self._client("is-running").returncode != 0:
            if time.time() > deadline or self.process.poll() is not None:
                raise RuntimeError("goodvibes did not start")
            time.sleep(0.2)

    def _client(self, *args):
        return subprocess.run(["goodvibes-client", *args], env=dict(self.desk.env, **self.env),
                              capture_output=True)

    def start(self, url, steady=False):
        t = time.monotonic()
        w = time.time()
        self._client("play", url)
        return t, w

    def pid(self):
        return self.process.pid

    def stop(self):
        self._client("stop")

    def quit(self):
        if self.process:
            self._client("quit")
            stop_process(self.process)


class WarmPlaybin:
    """A long-running playbin3 (bench/warm_playbin.py), told each address on its stdin: started
    once, so its figure holds no process or plugin start."""

    name = "playbin3 warm"
    sample_format = "h"
    warm = True

    def __init__(self, fifo):
        self.fifo = fifo
        self.process = None

    def available(self):
        return shutil.which("gst-play-1.0") is not None

    def launch(self):
        self.process = subprocess.Popen([sys.executable, os.path.join(HERE, "warm_playbin.py"), gst_sink(self.fifo)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("the warm playbin3 did not start")

    def _send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def start(self, url, steady=False):
        t = time.monotonic()
        w = time.time()
        self._send(url)
        return t, w

    def pid(self):
        return self.process.pid

    def stop(self):
        self._send("stop")

    def quit(self):
        if self.process:
            self.process.stdin.close()
            stop_process(self.process)


class WarmMpv:
    """`mpv --idle`, started once, told to `loadfile` each address over its IPC socket."""

    name = "mpv --idle"
    sample_format = "h"
    warm = True

    def __init__(self, fifo, workdir):
        self.fifo = fifo
        self.socket_path = os.path.join(workdir, "mpv.sock")
        self.process = None
        self.sock = None

    def available(self):
        return shutil.which("mpv") is not None

    def launch(self):
        import socket

        self.process = subprocess.Popen(
            ["mpv", "--no-config", "--idle=yes", "--input-ipc-server=" + self.socket_path, "--no-video",
             "--really-quiet", "--ao=pcm", "--ao-pcm-waveheader=no", "--ao-pcm-file=" + self.fifo,
             "--audio-format=s16", "--audio-samplerate=%d" % RATE, "--audio-channels=mono"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(self.socket_path)
                break
            except OSError:
                self.sock.close()
                if time.time() > deadline or self.process.poll() is not None:
                    raise RuntimeError("mpv --idle did not open its IPC socket")
                time.sleep(0.1)
        # Its answers and events are not read: drained so that mpv never blocks on them.
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        try:
            while self.sock.recv(1 << 16):
                pass
        except OSError:
            pass

    def _command(self, *words):
        self.sock.sendall((json.dumps({"command": list(words)}) + "\n").encode())

    def start(self, url, steady=False):
        t = time.monotonic()
        w = time.time()
        self._command("loadfile", url, "replace")
        return t, w

    def pid(self):
        return self.process.pid

    def stop(self):
        self._command("stop")

    def quit(self):
        if self.process:
            try:
                self._command("quit")
            except OSError:
                pass
            stop_process(self.process)


class KeyPresser:
    """Key presses through XTEST from this process, so that the time of a press is not that of
    starting xdotool."""

    def __init__(self, display):
        from Xlib import XK, display as xdisplay

        self.display = xdisplay.Display(display)
        self.alt = self.display.keysym_to_keycode(XK.string_to_keysym("Alt_L"))
        self.digits = {d: self.display.keysym_to_keycode(XK.string_to_keysym(d)) for d in "12345"}

    def press_alt_digit(self, digit):
        from Xlib import X
        from Xlib.ext import xtest

        for kind, code in ((X.KeyPress, self.alt), (X.KeyPress, self.digits[digit]),
                           (X.KeyRelease, self.digits[digit]), (X.KeyRelease, self.alt)):
            xtest.fake_input(self.display, kind, code)
        self.display.sync()


class Wavlet:
    """The Wavlet binary in the private desktop session, driven by hotkeys and MPRIS."""

    MPRIS = "org.mpris.MediaPlayer2.wavlet"

    def __init__(self, desk, binary, fifo, origin):
        self.desk = desk
        self.binary = binary
        # Its own way to trust the origin: Wavlet reads the system's authorities from their
        # directory, which the namespace's bundle does not change.
        self.env = {"WAVLET_STREAM_HOST": origin.host, "WAVLET_AUDIO_SINK": gst_sink(fifo),
                    "WAVLET_CA_FILE": os.path.join(origin.dir, "ca.pem")}
        self.app = None
        self.current = None
        self.keys = None

    def launch(self):
        os.environ["WAVLET_BINARY"] = self.binary
        # The system bundle in this namespace trusts the origin; no test CA setting is needed.
        self.app = self.desk.start_app(env=self.env)
        self.current = None
        deadline = time.time() + 10
        while not self._has_mpris():
            if time.time() > deadline:
                raise RuntimeError("wavlet did not publish its MPRIS name")
            time.sleep(0.1)

    def _has_mpris(self):
        import dbus

        try:
            return bool(self.desk.bus.name_has_owner(self.MPRIS))
        except dbus.DBusException:
            return False

    def _player(self, method):
        import dbus

        obj = self.desk.bus.get_object(self.MPRIS, "/org/mpris/MediaPlayer2")
        getattr(obj, method)(dbus_interface="org.mpris.MediaPlayer2.Player")

    def hotkey(self, cid):
        """Presses the channel's hotkey; returns the monotonic and wall times of the command."""
        if self.keys is None:
            self.keys = KeyPresser(self.desk.env["DISPLAY"])
        t = time.monotonic()
        w = time.time()
        self.keys.press_alt_digit(HOTKEYS[cid][-1])
        self.current = cid
        return t, w

    def mpris_play(self):
        t = time.monotonic()
        w = time.time()
        self._player("Play")
        return t, w

    def pause(self):
        self._player("Pause")

    def pid(self):
        return self.app.process.pid

    def stop(self):
        if self.app:
            self.app.stop()
            self.app = None


# --- the measurements ---------------------------------------------------------------------------


def summarize(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "n": len(values)}


def tune_in_rounds(args, desk, origin, watch, wavlet, peers, delay_ms):
    """Alternating rounds: each round measures every contestant once, in a rotated order."""
    origin.set_delay(delay_ms)
    results = {}
    floors = {}
    breaks = {}
    contestants = ["wavlet hotkey", "wavlet MPRIS Play"] + [p.name for p in peers]
    by_name = {p.name: p for p in peers}
    channels = list(TONES)
    wavlet.launch()
    # Something to switch away from.
    watch.arm(TONES["p1"])
    wavlet.hotkey("p1")
    watch.wait(20)
    time.sleep(args.listen)  # as after every tune-in: a switch right away would be a quick succession
    for rnd in range(args.runs):
        order = contestants[rnd % len(contestants):] + contestants[: rnd % len(contestants)]
        for name in order:
            if name.startswith("wavlet"):
                if name == "wavlet hotkey":
                    cid = channels[(channels.index(wavlet.current) + 1) % len(channels)]
                    watch.arm(TONES[cid])
                    t, w = wavlet.hotkey(cid)
                else:
                    # MPRIS Play after a switch: the current channel starts again from a new
                    # lookup; paused first, so that what is heard is the new player's sound.
                    cid = wavlet.current
                    wavlet.pause()
                    watch.wait_quiet()
                    watch.arm(TONES[cid])
                    t, w = wavlet.mpris_play()
                onset = watch.wait(args.timeout)
                time.sleep(args.listen)
                brk = watch.break_ms()
            else:
                # Peers play p1 to p3 in turn as well; Wavlet keeps its own channel silent.
                wavlet.pause()
                watch.wait_quiet()
                player = by_name[name]
                cid = channels[rnd % len(channels)]
                watch.arm(TONES[cid], player.sample_format)
                t, w = player.start(origin.master(cid))
                onset = watch.wait(args.timeout)
                time.sleep(args.listen)
                brk = watch.break_ms()
                player.stop()
                watch.wait_quiet()
            ms = None if onset is None else (onset - t) * 1000
            results.setdefault(name, []).append(ms)
            breaks.setdefault(name, []).append(brk)
            floors.setdefault(name, []).append((w, cid))
            log("  %3d ms delay, round %d: %-18s %-9s %s %s%s" % (
                delay_ms, rnd + 1, name, "no sound" if ms is None else "%.0f ms" % ms, cid,
                "" if brk is None else "longest break after %.0f ms " % brk,
                watch.frequencies if args.verbose else ""))
    wavlet.stop()
    requests = origin.requests()
    floor = {}
    for name, starts in floors.items():
        floor[name] = [network_floor(requests, w, cid) for w, cid in starts]
    if args.verbose:
        for name, starts in floors.items():
            for (w, cid), ms in zip(starts, results[name]):
                log("  %s %s: sound at %s ms; requests:" % (name, cid, "-" if ms is None else "%.0f" % ms))
                for r in requests:
                    if w <= r["t"] < w + (ms or 3000) / 1000 + 0.05 and r["channel"] == cid:
                        log("     start %6.0f ms  took %5.0f ms  %-7s %s  port %s" % (
                            (r["t"] - w) * 1000, r["took"] * 1000, r["kind"], r["path"].rsplit("/", 1)[1],
                            r["client_port"]))
    return results, floor, breaks


def steady_rounds(args, desk, origin, watch, wavlet, peers):
    origin.set_delay(0)
    out = {}
    wavlet.launch()
    watch.arm(TONES["p1"])
    wavlet.hotkey("p1")
    if watch.wait(20) is not None:
        out["wavlet"] = steady_cost(wavlet.pid(), args.steady)
        out["wavlet"]["largest_files"] = largest_mappings(wavlet.pid())
    wavlet.stop()
    for player in peers:
        if isinstance(player, (WarmPlaybin, WarmMpv)):
            continue  # the same players as gst-play-1.0 and mpv once playing
        watch.wait_quiet()
        watch.arm(TONES["p2"], player.sample_format)
        player.start(origin.master("p2"), steady=True)
        if player.steady_argv is not player.argv:
            time.sleep(3)  # its steady output is not the FIFO: give it the usual tune-in time
            out[player.name] = steady_cost(player.pid(), args.steady)
        elif watch.wait(20) is not None:
            out[player.name] = steady_cost(player.pid(), args.steady)
        player.stop()
        log("  steady: %s done" % player.name)
    return out


def idle_rounds(args, desk, origin, watch, wavlet):
    out = {}
    wavlet.launch()
    time.sleep(args.settle)
    out["no channel"] = wakeups(wavlet.pid(), args.idle)
    watch.arm(TONES["p2"])
    wavlet.hotkey("p2")
    watch.wait(20)
    time.sleep(2)
    wavlet.pause()
    # Past the release of a paused stream's pipeline (10 s after the pause).
    time.sleep(args.paused_settle)
    out["paused"] = wakeups(wavlet.pid(), args.idle)
    wavlet.stop()
    return out


def make_peers(desk, fifo, workdir, only=None):
    sdl = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": fifo}
    peers = [
        CommandPlayer("gst-play-1.0", lambda url: [
            "gst-play-1.0", "--no-interactive", "-q", "--audiosink", gst_sink(fifo), url],
            env={"GST_PLAY_USE_PLAYBIN3": "1"}),
        CommandPlayer("mpv", lambda url: [
            "mpv", "--no-config", "--no-video", "--really-quiet", "--ao=pcm", "--ao-pcm-waveheader=no",
            "--ao-pcm-file=" + fifo, "--audio-format=s16", "--audio-samplerate=%d" % RATE,
            "--audio-channels=mono", url],
            # The PCM writer does not keep time; the null output does, for the steady figures.
            steady_argv=lambda url: ["mpv", "--no-config", "--no-video", "--really-quiet", "--ao=null", url]),
        CommandPlayer("ffplay", lambda url: ["ffplay", "-nodisp", "-loglevel", "quiet", url], env=sdl),
    ]
    peers = [p for p in peers if p.available() and (only is None or p.name in only)]
    # Already running when told to play: what a player costs once its start is paid.
    for warm in (Goodvibes(desk, fifo, workdir), WarmPlaybin(fifo), WarmMpv(fifo, workdir)):
        if warm.available() and (only is None or warm.name in only):
            warm.launch()
            peers.append(warm)
    return peers


def fmt(stats, fastest=None):
    if not stats:
        return "no sound"
    text = "%6.0f ms  (%4.0f .. %4.0f, n=%d)" % (stats["median"], stats["min"], stats["max"], stats["n"])
    if fastest:
        text += "  %.2fx" % (stats["median"] / fastest)
    return text


def report_tune_in(delay_ms, results, floors, warm_names=(), breaks=None, listen=0):
    print()
    print("Tune-in latency, %d ms added per request (command -> first decoded buffer of the tone at the sink)"
          % delay_ms)
    stats = {name: summarize(v) for name, v in results.items()}
    peers = {n: s for n, s in stats.items() if s and not n.startswith("wavlet")}
    fastest_peer = min((s["median"] for s in peers.values()), default=None)
    fastest_name = min(peers, key=lambda n: peers[n]["median"]) if peers else None
    all_floor = [f for fl in floors.values() for f in fl if f is not None]
    floor = statistics.median(all_floor) if all_floor else None
    print("  %-18s %-34s %s" % ("player", "median (range)  ratio to fastest peer", "vs network floor"))
    for name, s in stats.items():
        vs_floor = ""
        if s and floor:
            vs_floor = "%.1fx floor" % (s["median"] / floor)
        print("  %-18s %-34s %s" % (name, fmt(s, fastest_peer), vs_floor))
    warm = [n for n in warm_names if stats.get(n)]
    for name, s in stats.items():
        if s and name.startswith("wavlet") and warm:
            print("  %-18s vs warm peers: %s" % (name, ", ".join(
                "%.2fx %s" % (s["median"] / stats[n]["median"], n) for n in warm)))
    for name, values in (breaks or {}).items():
        b = summarize(values)
        if b:
            print("  %-18s longest break in the sound within %.1f s after it started: median %.0f ms, max %.0f ms"
                  % (name, listen, b["median"], b["max"]))
    if floor is not None:
        print("  network floor (master + media playlist + first segment, as logged by the origin): "
              "median %.1f ms (%.1f .. %.1f)" % (floor, min(all_floor), max(all_floor)))
    if fastest_name:
        print("  fastest peer: %s" % fastest_name)
    return {"players": stats, "floor_ms": floor, "fastest_peer": fastest_name,
            "breaks": {n: summarize(v) for n, v in (breaks or {}).items()}}


def inside(args):
    from wavlet_harness import Desktop

    workdir = args.workdir
    fifo = os.path.join(workdir, "audio.fifo")
    watch = SoundWatch(fifo)
    origin = Origin(workdir, "/usr/bin/python3")
    summary = {"date": time.strftime("%Y-%m-%d %H:%M %Z"), "load_before": os.getloadavg()}
    try:
        with Desktop() as desk:
            wavlet = Wavlet(desk, args.wavlet, fifo, origin)
            wavlet.env.update(dict(kv.split("=", 1) for kv in args.wavlet_env))
            peers = make_peers(desk, fifo, workdir, args.peers)
            log("players: wavlet, " + ", ".join(p.name for p in peers))
            tune = {}
            if not args.skip_tune_in:
                for delay in args.delays:
                    results, floors, breaks = tune_in_rounds(args, desk, origin, watch, wavlet, peers, delay)
                    tune[delay] = report_tune_in(delay, results, floors, [p.name for p in peers if p.warm], breaks,
                                                 args.listen)
            summary["tune_in"] = tune
            if args.steady > 0:
                steady = steady_rounds(args, desk, origin, watch, wavlet, peers)
                summary["steady"] = steady
                print()
                print("Steady cost over %d s of playback (0 ms added)" % args.steady)
                for name, s in steady.items():
                    print("  %-18s CPU %5.1f %% of one core   RSS max %5.1f MB (median %5.1f MB; at the end "
                          "%5.1f MB anonymous, %5.1f MB file-backed)   PSS max %5.1f MB (median %5.1f MB; "
                          "%5.1f anonymous, %5.1f file-backed)"
                          % (name, s["cpu_percent"], s["rss_max_mb"], s["rss_median_mb"], s["anon_mb"],
                             s["file_mb"], s["pss_max_mb"], s["pss_median_mb"], s["pss_anon_mb"], s["pss_file_mb"]))
                    if s["union_mb"] is not None:
                        print("  %-18s pages in memory, each counted once over its processes, at the end: %.1f MB"
                              % ("", s["union_mb"]))
                    if len(s["processes"]) > 1:
                        print("  %-18s per process at the end: %s" % ("", ", ".join(
                            "%s CPU %.1f %% RSS %.1f MB PSS %.1f MB" % (x["comm"], x["cpu_percent"], x["rss_mb"],
                                                                     x["pss_mb"]) for x in s["processes"])))
                    if "largest_files" in s:
                        print("  %-18s largest files in memory (RSS / PSS summed over processes, MB): %s" % (
                            "", ", ".join("%s %.1f/%.1f" % (p, r, q) for r, q, p in s["largest_files"])))
            if args.idle > 0:
                idle = idle_rounds(args, desk, origin, watch, wavlet)
                summary["idle"] = idle
                print()
                print("Idle cost of Wavlet over %d s (context switches per second, all threads of the app and its "
                      "playback host)" % args.idle)
                for state, (total, voluntary, per_thread) in idle.items():
                    print("  %-12s %6.2f /s (voluntary %.2f)   %s" % (state, total, voluntary, per_thread))
            for p in peers:
                if p.warm:
                    p.quit()
    finally:
        origin.stop()
    summary["load_after"] = os.getloadavg()
    print()
    print("Load average before %.2f, after %.2f" % (summary["load_before"][0], summary["load_after"][0]))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(summary, f, indent=1, default=str)


def outside(args, target=__file__):
    """Makes the origin's CA, then runs the script again in a mount namespace that trusts it."""
    from hls_origin import make_ca_and_certificate

    workdir = tempfile.mkdtemp(prefix="wavlet-bench-")
    try:
        state = os.path.join(workdir, "origin")
        os.makedirs(state)
        ca, _, _ = make_ca_and_certificate(state, ["127.0.0.1", "0.0.1", "*.0.0.1", "localhost"])
        bundle = os.path.join(workdir, "trust.pem")
        with open(bundle, "w") as out:
            with open("/etc/ssl/certs/ca-certificates.crt") as f:
                out.write(f.read())
            with open(ca) as f:
                out.write("\n" + f.read())
        script = 'mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && shift && exec "$@"'
        argv = [sys.executable, os.path.abspath(target), "--inside", "--workdir", workdir] + sys.argv[1:]
        unshare = ["unshare", "--mount", "--propagation", "private"]
        if os.geteuid() != 0:
            unshare.insert(1, "--map-root-user")
        return subprocess.call(unshare + ["sh", "-c", script, "sh", bundle] + argv)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--wavlet", required=True, help="the wavlet binary")
    p.add_argument("--runs", type=int, default=7, help="tune-in runs per player and delay (default 7)")
    p.add_argument("--delays", type=lambda s: [int(x) for x in s.split(",")], default=[0, 100],
                   help="added delays per request in ms, comma-separated (default 0,100)")
    p.add_argument("--steady", type=float, default=30, help="seconds of steady playback per player (0: skip)")
    p.add_argument("--idle", type=float, default=30, help="seconds per idle measurement (0: skip)")
    p.add_argument("--settle", type=float, default=5, help="seconds to wait before an idle measurement")
    p.add_argument("--paused-settle", type=float, default=15,
                   help="seconds from the pause to the paused idle measurement (default 15)")
    p.add_argument("--listen", type=float, default=1.0, help="seconds of playback after each tune-in")
    p.add_argument("--timeout", type=float, default=15, help="seconds to wait for sound")
    p.add_argument("--skip-tune-in", action="store_true")
    p.add_argument("--verbose", action="store_true",
                   help="show the tone frequencies heard and the origin's requests at each tune-in")
    p.add_argument("--peers", type=lambda s: [x for x in s.split(",") if x], default=None,
                   help="only these other players, comma-separated (default: all that are installed)")
    p.add_argument("--json", help="also write the figures here as JSON")
    p.add_argument("--wavlet-env", action="append", default=[], metavar="NAME=VALUE",
                   help="extra environment for Wavlet (e.g. GST_DEBUG=...; WAVLET_VERBOSE=1)")
    p.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    p.add_argument("--workdir", help=argparse.SUPPRESS)
    args = p.parse_args()
    args.wavlet = os.path.abspath(args.wavlet)
    if args.json:
        args.json = os.path.abspath(args.json)
    if args.inside:
        inside(args)
        return 0
    return outside(args)


if __name__ == "__main__":
    sys.exit(main())
