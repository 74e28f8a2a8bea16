#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What each player costs through a real sound server, and how fast Wavlet answers through it.

PipeWire as a desktop runs it (pipewire, wireplumber, pipewire-pulse) in the private desktop's
runtime folder, with one null sink that drives the graph on its own timer, as a card does. Every
player plays the test origin's channel with its default output. For each, in alternating rounds:
CPU of its processes (% of one core), their context switches per second over all threads (the
wake-ups), and the sound server's CPU while it plays, over --steady seconds after --settle
seconds; the buffer and latency each client asked for (`pactl list sink-inputs`). Before the
rounds, the sink's monitor is recorded while each player plays, to check that its stream reaches
the sink at real-time rate.

Wavlet's answers through the server: from an MPRIS Pause, an MPRIS volume change (1.0 -> 0.3)
and a hotkey switch to the moment the sink's output changes (silence, the lower level, the old
channel silent; then the new channel's tone), read from the sink's monitor in 10 ms blocks.

Run through bench/run.sh; shares the origin, the trust namespace and the process measures of
bench/playback_bench.py. Prints figures; never fails on speed.
"""

import argparse
import array
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import playback_bench as pb  # noqa: E402

SINK = "bench-sink"
RATE = 48000
SERVER = ("pipewire", "wireplumber", "pipewire-pulse")

# One null sink that is its own clock: the graph runs on its timer, as on a card.
SINK_CONF = """context.objects = [
    { factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = "%s"
            node.description = "Benchmark sink"
            media.class = Audio/Sink
            audio.position = [ FL FR ]
            audio.rate = %d
            node.driver = true
            priority.driver = 2000
            object.linger = true
            monitor.channel-volumes = true
        }
    }
]
""" % (SINK, RATE)


class SoundServer:
    def __init__(self, desk):
        self.desk = desk
        conf = os.path.join(desk.config_home, "pipewire", "pipewire.conf.d")
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, "bench-sink.conf"), "w") as f:
            f.write(SINK_CONF)
        self.processes = {}

    def start(self):
        for name in SERVER:
            self.processes[name] = self.desk.spawn([name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if name == "pipewire":
                self._wait(lambda: os.path.exists(os.path.join(self.desk.runtime_dir, "pipewire-0")), "pipewire")
        self._wait(lambda: self.pactl("info").returncode == 0, "pipewire-pulse")
        self._wait(lambda: SINK in self.pactl("list", "short", "sinks").stdout, "the null sink")
        self.pactl("set-default-sink", SINK)
        # Nothing else of the desktop's: a card that appeared would take the default.
        self._wait(lambda: ("Default Sink: " + SINK) in self.pactl("info").stdout, "the default sink")

    def _wait(self, ready, what, timeout=20):
        deadline = time.time() + timeout
        while not ready():
            if time.time() > deadline:
                raise RuntimeError("%s did not start" % what)
            time.sleep(0.1)

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.desk.env, capture_output=True, text=True)

    def cpu(self):
        """Seconds of CPU of the server's processes so far."""
        return sum(s["cpu"] for p in self.processes.values() for s in [pb.proc_stat(p.pid)] if s)

    def streams(self):
        """[{"app", "pid", "corked", "buffer_us", "sink_us", "node.latency", ...}] of pactl's sink
        inputs."""
        out, cur = [], None
        for line in self.pactl("list", "sink-inputs").stdout.splitlines():
            line = line.strip()
            if line.startswith("Sink Input #"):
                cur = {}
                out.append(cur)
            elif cur is None:
                continue
            elif line.startswith("Corked:"):
                cur["corked"] = line.endswith("yes")
            elif line.startswith("Buffer Latency:"):
                cur["buffer_us"] = int(line.split()[2])
            elif line.startswith("Sink Latency:"):
                cur["sink_us"] = int(line.split()[2])
            else:
                m = re.match(r'(application\.name|application\.process\.id|node\.latency|node\.name|'
                             r'pulse\.attr\.[a-z]+) = "(.*)"', line)
                if m:
                    cur[m.group(1)] = m.group(2)
        return out

    def wait_stream(self, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            live = [s for s in self.streams() if not s.get("corked")]
            if live:
                return live
            time.sleep(0.1)
        return []


class Monitor:
    """Records the sink's monitor (mono, 16 bits) and keeps each 10 ms block's time of arrival,
    level and zero crossings."""

    BLOCK = RATE // 100

    def __init__(self, server, latency_ms=10):
        self.process = subprocess.Popen(
            ["parec", "--raw", "--format=s16le", "--rate=%d" % RATE, "--channels=1",
             "--latency-msec=%d" % latency_ms, "-d", SINK + ".monitor"],
            env=server.desk.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.blocks = []  # (monotonic time of its last sample, rms, crossings)
        self.samples = 0
        self.last = None
        self.started = time.monotonic()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        rest = b""
        fd = self.process.stdout.fileno()
        while True:
            data = os.read(fd, 4096)
            if not data:
                return
            now = time.monotonic()
            data = rest + data
            cut = len(data) - len(data) % (2 * self.BLOCK)
            data, rest = data[:cut], data[cut:]
            samples = array.array("h")
            samples.frombytes(data)
            n = len(samples) // self.BLOCK
            for i in range(n):
                # With the sample before it: no crossing is lost between blocks.
                block = samples[max(0, i * self.BLOCK - 1):(i + 1) * self.BLOCK]
                if i == 0 and self.last is not None:
                    block.insert(0, self.last)
                rms = math.sqrt(sum(x * x for x in block) / len(block))
                crossings = sum(1 for a, b in zip(block, block[1:]) if (a < 0) != (b < 0))
                self.last = block[-1]
                # Blocks of one read arrived together: the last one at the read, the others before.
                self.blocks.append((now - (n - 1 - i) * 0.01, rms, crossings))
            self.samples += len(samples)

    def stop(self):
        pb.stop_process(self.process)

    def rate(self, seconds):
        """Samples a second received over the next seconds, and the level heard."""
        s0, t0, b0 = self.samples, time.monotonic(), len(self.blocks)
        time.sleep(seconds)
        levels = [rms for _, rms, _ in self.blocks[b0:]]
        return (self.samples - s0) / (time.monotonic() - t0), (statistics.median(levels) if levels else 0)

    def first(self, since, test, timeout=3):
        """The time from since to the start of the first 50 ms after it whose level (the largest
        of its 10 ms blocks) and frequency pass test(rms, hz); None if none within timeout."""
        deadline = time.monotonic() + timeout
        i = 0
        while time.monotonic() < deadline:
            blocks = self.blocks
            while i + 5 <= len(blocks):
                window = blocks[i:i + 5]
                i += 1
                if window[0][0] < since:
                    continue
                if test(max(b[1] for b in window), sum(b[2] for b in window) * 10):
                    return (window[0][0] - 0.01 - since) * 1000
            time.sleep(0.01)
        self.trace = [(round((t - since) * 1000), round(rms), c * 50) for t, rms, c in self.blocks if t >= since][:60]
        return None

    def level(self, seconds=0.3):
        time.sleep(seconds)
        recent = [rms for t, rms, _ in self.blocks if t > time.monotonic() - seconds]
        return statistics.median(recent) if recent else 0


# --- the players --------------------------------------------------------------------------------


class WavletPlayer:
    def __init__(self, name, desk, binary, origin, env=None):
        self.name = name
        self.w = pb.Wavlet(desk, binary, "/dev/null", origin)
        # Empty: its default output (the desktop harness sets a fake one).
        self.w.env["WAVLET_AUDIO_SINK"] = ""
        self.w.env.update(env or {})

    def start(self, url_of):
        self.w.launch()
        self.w.hotkey("p2")

    def pid(self):
        return self.w.pid()

    def stop(self):
        self.w.stop()


class CommandPeer:
    def __init__(self, name, argv, env=None):
        self.name, self.argv, self.env = name, argv, env or {}
        self.process = None
        self.desk = None

    def start(self, url_of):
        self.process = self.desk.spawn(self.argv(url_of("p2")), env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def pid(self):
        return self.process.pid

    def stop(self):
        pb.stop_process(self.process)


class GoodvibesPeer:
    name = "goodvibes"

    def __init__(self, desk, workdir):
        self.g = pb.Goodvibes(desk, "/dev/null", workdir)

    def start(self, url_of):
        # Its default output: no pipeline of its own.
        self.g._gsettings("pipeline-enabled", "false")
        self.g._gsettings("autoplay", "false")
        with open(os.environ.get("BENCH_GOODVIBES_LOG", os.devnull), "ab") as log:
            self.g.process = self.g.desk.spawn(["goodvibes", "--without-ui"], env=self.g.env,
                                               stdout=subprocess.DEVNULL, stderr=log)
        deadline = time.time() + 20
        while self.g._client("is-running").returncode != 0:
            if time.time() > deadline:
                raise RuntimeError("goodvibes did not start")
            time.sleep(0.2)
        # "is-running" answers before it takes commands.
        while True:
            played = self.g._client("play", url_of("p2"))
            if played.returncode == 0 or time.time() > deadline:
                break
            time.sleep(0.2)
        if played.returncode != 0:
            pb.log("  goodvibes-client play: %s" % played.stderr.decode().strip())

    def pid(self):
        return self.g.pid()

    def stop(self):
        self.g.quit()


def make_players(args, desk, origin, workdir):
    players = [WavletPlayer("wavlet", desk, args.wavlet, origin)]
    for i, variant in enumerate(args.wavlet_variant):
        name, value = variant.split("=", 1)
        players.append(WavletPlayer("wavlet trial %d" % (i + 1), desk, args.wavlet, origin, {name: value}))
        pb.log("wavlet trial %d: %s" % (i + 1, variant))
    peers = [
        CommandPeer("gst-play-1.0", lambda url: ["gst-play-1.0", "--no-interactive", "-q", url],
                    {"GST_PLAY_USE_PLAYBIN3": "1"}),
        CommandPeer("mpv", lambda url: ["mpv", "--no-config", "--no-video", "--really-quiet", url]),
        CommandPeer("ffplay", lambda url: ["ffplay", "-nodisp", "-loglevel", "quiet", url]),
    ]
    for p in peers:
        p.desk = desk
        if shutil.which(p.argv("x")[0]) and (args.peers is None or p.name in args.peers):
            players.append(p)
    if shutil.which("goodvibes") and shutil.which("goodvibes-client") and (args.peers is None or
                                                                            "goodvibes" in args.peers):
        players.append(GoodvibesPeer(desk, workdir))
    return players


# --- the measurements ---------------------------------------------------------------------------


def measure(player, server, seconds):
    pid = player.pid()
    cpu0 = sum(s["cpu"] for s in pb.family_stat(pid).values())
    sw0 = pb.context_switches(pid)
    srv0 = server.cpu()
    t0 = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - t0
    cpu1 = sum(s["cpu"] for s in pb.family_stat(pid).values())
    sw1 = pb.context_switches(pid)
    srv1 = server.cpu()
    total, voluntary, threads = pb.switch_rates(sw0, sw1, wall)
    # The voluntary ones by thread: what each thread woke for, whatever preempted it.
    asleep = {}
    for key, (v, _) in sw1.items():
        name = key.rsplit("[", 1)[0]
        asleep[name] = asleep.get(name, 0) + (v - sw0.get(key, (0, 0))[0]) / wall
    return {"cpu": (cpu1 - cpu0) / wall * 100, "wakeups": total, "voluntary": voluntary,
            "server": (srv1 - srv0) / wall * 100, "union_mb": pb.union_rss_mb(pid),
            "rss_mb": sum(s.get("rss", 0) for s in pb.family_stat(pid).values()) / 1024,
            "threads": dict(sorted(((k, round(v, 1)) for k, v in threads.items() if v >= 1),
                                   key=lambda kv: -kv[1])),
            "threads_voluntary": dict(sorted(((k, round(v, 1)) for k, v in asleep.items() if v >= 1),
                                             key=lambda kv: -kv[1]))}


def check_rates(players, server, origin, settle):
    """Each player's stream reaches the sink at real-time rate, and is heard."""
    out = {}
    for player in players:
        player.start(origin.master)
        streams = server.wait_stream()
        time.sleep(settle)
        mon = Monitor(server, latency_ms=100)
        time.sleep(1)
        rate, level = mon.rate(5)
        mon.stop()
        out[player.name] = (rate, level, streams)
        pb.log("  %-14s %.0f samples/s at the sink, level %.0f" % (player.name, rate, level))
        player.stop()
        time.sleep(1)
    return out


def answers(args, desk, server, origin):
    """Wavlet's pause, volume and switch through the server, each several times."""
    import dbus

    w = pb.Wavlet(desk, args.wavlet, "/dev/null", origin)
    w.env["WAVLET_AUDIO_SINK"] = ""
    w.launch()
    mon = Monitor(server)
    props = lambda: dbus.Interface(desk.bus.get_object(w.MPRIS, "/org/mpris/MediaPlayer2"),
                                   "org.freedesktop.DBus.Properties")
    out = {"pause": [], "volume": [], "switch (old tone gone)": [], "switch (new tone heard)": []}
    hz = {"p1": 440, "p2": 660, "p3": 880}
    near = lambda f, want: abs(f - want) < 0.15 * want
    channels = ["p1", "p2"]
    w.hotkey("p1")
    mon.first(time.monotonic(), lambda rms, f: rms > 300 and near(f, hz["p1"]), 20)
    for rnd in range(args.answer_rounds):
        time.sleep(args.answer_settle)
        loud = mon.level()
        # Pause: the sink's output falls silent.
        t = time.monotonic()
        w.pause()
        out["pause"].append(mon.first(t, lambda rms, f: rms < loud * 0.05))
        w.mpris_play()
        mon.first(time.monotonic(), lambda rms, f: rms > loud * 0.5, 20)
        time.sleep(args.answer_settle)
        loud = mon.level()
        # Volume: 1.0 -> 0.3, cubic: the level falls to 2.7 %.
        t = time.monotonic()
        props().Set("org.mpris.MediaPlayer2.Player", "Volume", dbus.Double(0.3))
        out["volume"].append(mon.first(t, lambda rms, f: 0 < rms < loud * 0.1))
        props().Set("org.mpris.MediaPlayer2.Player", "Volume", dbus.Double(1.0))
        time.sleep(1)
        # Switch: the old channel's tone is gone at once; the new one comes with the tune-in.
        old, new = channels[rnd % 2], channels[(rnd + 1) % 2]
        t, _ = w.hotkey(new)
        # The new channel comes after its tune-in (~300 ms on loopback): the old one must fall
        # silent well before.
        out["switch (old tone gone)"].append(mon.first(t, lambda rms, f: rms < 300))
        out["switch (new tone heard)"].append(mon.first(t, lambda rms, f: rms > 300 and near(f, hz[new]), 20))
        pb.log("  answers round %d: %s" % (rnd + 1, {k: v[-1] for k, v in out.items()}))
        if None in (v[-1] for v in out.values()):
            pb.log("    last miss, (ms, level, Hz) of 10 ms blocks: %s" % getattr(mon, "trace", None))
    mon.stop()
    w.stop()
    return out


def inside(args):
    from wavlet_harness import Desktop

    workdir = args.workdir
    origin = pb.Origin(workdir, "/usr/bin/python3")
    load_before = os.getloadavg()
    try:
        with Desktop() as desk:
            server = SoundServer(desk)
            server.start()
            origin.set_delay(0)
            players = make_players(args, desk, origin, workdir)
            pb.log("players: " + ", ".join(p.name for p in players))
            idle0, t0 = server.cpu(), time.monotonic()
            time.sleep(10)
            server_idle = (server.cpu() - idle0) / (time.monotonic() - t0) * 100
            rates = check_rates(players, server, origin, 2)
            results = {p.name: [] for p in players}
            asked = {}
            loads = []
            for rnd in range(args.rounds):
                order = players[rnd % len(players):] + players[:rnd % len(players)]
                for player in order:
                    player.start(origin.master)
                    streams = server.wait_stream()
                    time.sleep(args.settle)
                    asked[player.name] = server.streams() or streams
                    m = measure(player, server, args.steady)
                    m["load"] = os.getloadavg()[0]
                    if isinstance(player, WavletPlayer):
                        pid = player.pid()
                        m["breakdown"] = pb.page_breakdown(pid, {p: "app" if p == pid else "host"
                                                                 for p in pb.family(pid)})
                    loads.append(m["load"])
                    results[player.name].append(m)
                    pb.log("  round %d %-14s CPU %.2f %% wake-ups %.0f/s server %.2f %% load %.2f  %s" % (
                        rnd + 1, player.name, m["cpu"], m["wakeups"], m["server"], m["load"], m["threads"]))
                    player.stop()
                    time.sleep(2)
            answer = answers(args, desk, server, origin) if args.answer_rounds else {}
    finally:
        origin.stop()
    report(args, results, asked, rates, answer, server_idle, load_before, loads)


def med(values):
    values = [v for v in values if v is not None]
    return (statistics.median(values), min(values), max(values)) if values else None


def report(args, results, asked, rates, answer, server_idle, load_before, loads):
    print()
    print("Through the sound server (PipeWire %s: pipewire, wireplumber, pipewire-pulse; a null sink on its own "
          "clock), %d s after %d s settling, median (range) of %d alternating rounds"
          % (pw_version(), args.steady, args.settle, args.rounds))
    print("  load average 1 min: %.2f before, %.2f .. %.2f during the rounds" % (
        load_before[0], min(loads, default=0), max(loads, default=0)))
    print("  sound server alone, nothing playing: %.2f %% of one core" % server_idle)
    base = None
    rows = {}
    for name, ms in results.items():
        if not ms:
            continue
        cpu, wake, vol, srv = (med([m[k] for m in ms]) for k in ("cpu", "wakeups", "voluntary", "server"))
        total = med([m["cpu"] + m["server"] for m in ms])
        rows[name] = (cpu, wake, vol, srv, total)
        if name == "gst-play-1.0":
            base = (total[0], wake[0], vol[0])
    # All context switches of the player's threads; the voluntary ones are its own wake-ups, the
    # others preemptions, which grow with the machine's load.
    print("  %-14s %-18s %-16s %-16s %-18s %-18s %s" % (
        "player", "CPU % (player)", "switches/s", "voluntary/s", "server CPU %", "player + server %",
        "x gst-play-1.0 (CPU with server, switches, voluntary)"))
    for name, (cpu, wake, vol, srv, total) in rows.items():
        ratio = "%.2f, %.2f, %.2f" % (total[0] / base[0], wake[0] / base[1], vol[0] / base[2]) if base else ""
        print("  %-14s %-18s %-16s %-16s %-18s %-18s %s" % (
            name, "%.2f (%.2f-%.2f)" % cpu, "%.0f (%.0f-%.0f)" % wake, "%.0f (%.0f-%.0f)" % vol,
            "%.2f (%.2f-%.2f)" % srv, "%.2f (%.2f-%.2f)" % total, ratio))
    print("  memory at the end of each round, each page counted once over the player's processes (RSS summed), MB:")
    for name, ms in results.items():
        if ms and ms[0]["union_mb"] is not None:
            print("    %-14s %s" % (name, ", ".join("%.1f (%.1f)" % (m["union_mb"], m["rss_mb"]) for m in ms)))
    for name, ms in results.items():
        if ms and ms[-1].get("breakdown"):
            print("  %s, last round: each resident page once, by what maps it and which process (MB; "
                  "\"(copies)\": a file's pages written over, e.g. relocations):" % name)
            pb.print_breakdown(pb.group_breakdown(ms[-1]["breakdown"]))
            pb.print_breakdown(ms[-1]["breakdown"], top=30)
    print("  threads that woke most, last round (per second; all switches, then the voluntary ones alone):")
    for name, ms in results.items():
        if ms:
            print("    %-14s %s" % (name, ", ".join("%s %.0f" % kv for kv in list(ms[-1]["threads"].items())[:8])))
            print("    %-14s %s" % ("", ", ".join("%s %.0f" % kv
                                                  for kv in list(ms[-1]["threads_voluntary"].items())[:8])))
    print("  what each client asked for (pactl list sink-inputs: buffer latency, sink latency, node.latency, "
          "pulse attributes):")
    for name, streams in asked.items():
        for s in streams:
            attrs = " ".join("%s=%s" % (k.split(".")[-1], v) for k, v in s.items() if k.startswith("pulse.attr"))
            print("    %-14s %s: buffer %.0f ms, sink %.0f ms, node.latency %s %s" % (
                name, s.get("application.name", "?"), s.get("buffer_us", 0) / 1000, s.get("sink_us", 0) / 1000,
                s.get("node.latency", "-"), attrs))
    print("  real-time check (the sink's monitor, 5 s): " + ", ".join(
        "%s %.0f samples/s level %.0f" % (n, r, lv) for n, (r, lv, _) in rates.items()))
    if answer:
        print("  Wavlet's answers through the server, command -> the sink's output changes, ms, median (range):")
        for what, values in answer.items():
            m = med(values)
            print("    %-24s %s (%d of %d)" % (what, "%.0f (%.0f-%.0f)" % m if m else "none",
                                              len([v for v in values if v is not None]), len(values)))
    if args.json:
        import json

        with open(args.json, "w") as f:
            json.dump({"results": results, "asked": asked, "answers": answer, "server_idle": server_idle,
                       "load_before": load_before}, f, indent=1, default=str)


def pw_version():
    out = subprocess.run(["pipewire", "--version"], capture_output=True, text=True).stdout
    m = re.search(r"libpipewire ([0-9.]+)", out)
    return m.group(1) if m else "?"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--wavlet", required=True)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--steady", type=float, default=60)
    p.add_argument("--settle", type=float, default=10)
    p.add_argument("--answer-rounds", type=int, default=5)
    p.add_argument("--answer-settle", type=float, default=2)
    p.add_argument("--peers", type=lambda s: [x for x in s.split(",") if x], default=None)
    p.add_argument("--wavlet-variant", action="append", default=[], metavar="NAME=VALUE",
                   help="also measure Wavlet with this in its environment (e.g. a trial WAVLET_AUDIO_SINK)")
    p.add_argument("--json")
    p.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    p.add_argument("--workdir", help=argparse.SUPPRESS)
    args = p.parse_args()
    args.wavlet = os.path.abspath(args.wavlet)
    if args.json:
        args.json = os.path.abspath(args.json)
    if args.inside:
        inside(args)
        return 0
    # The trust namespace of the playback benchmark, with this script inside it.
    return pb.outside(args, __file__)


if __name__ == "__main__":
    sys.exit(main())
