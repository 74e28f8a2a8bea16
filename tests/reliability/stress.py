# SPDX-License-Identifier: GPL-3.0-or-later
"""Commands faster than streams start: channel switches, toggles and skips in random order, at
random intervals of 0 to 50 ms, through the hotkeys (xdotool key presses into the private X
server) and MPRIS (the session bus), against the real app playing the live HLS origin.

Afterwards: the app still runs, the channel is the one chosen last, exactly one pipeline sounds
(none while paused), the playback host holds one HLS demuxer (the pipelines before were freed),
and memory does not keep growing: a warm-up run of as many steps comes first, and what app and
playback host hold after the judged run is set against what they held after the warm-up (see
GROWTH_LIMIT_KIB). Sanitizer builds write their reports to files, which are looked for at the end.

    stress.py [--steps 1000] [--seed N] [--no-rss]     prints the figures; exit 1 on a fault"""

import argparse
import glob
import os
import random
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import TITLES, TONES, Session  # noqa: E402

import dbus  # noqa: E402

HOTKEYS = {"p1": "alt+1", "p2": "alt+2", "p3": "alt+3"}

# How much app and playback host together may grow over the judged run. Measured with this
# harness on a loaded 2-core machine (load 10 to 35): the app grew by under 0.3 MB in 3,000 steps;
# the host keeps about 0.9 MB of each pipeline torn down (GStreamer 1.22.0; 880 KiB on average
# over 66 pipelines with its replacement switched off, which is why the app replaces a host grown
# by 24 MB at its next dropped player). After a 300-step warm-up, a 300-step run grew by -16 to
# +14 MB (10 to 18 pipelines; by +10 MB in the run that failed the old 10 % limit). So: the 24 MB
# a host may grow, plus 8 MB for the pipelines started before the next drop and the spread. The
# stopped-pipeline hang once found here (every later pipeline kept alive) grew by 600 MB per
# 1,000 steps; pipelines leaked one by one are found by counting demuxers (verdict()).
GROWTH_LIMIT_KIB = 32 * 1024
# (weight, kind, argument): a third switches or toggles by hotkey, the rest goes through MPRIS.
ACTIONS = [
    (12, "key", "p1"), (12, "key", "p2"), (12, "key", "p3"),
    (10, "mpris", "PlayPause"), (6, "mpris", "Play"), (6, "mpris", "Pause"),
    (10, "mpris", "Next"), (10, "mpris", "Previous"),
    (6, "seek", 15_000_000), (6, "seek", -15_000_000),
]


def sanitizer_env(folder):
    """Sanitizer reports go to files in the folder (one per process), none to a pipe nobody reads."""
    return {
        "ASAN_OPTIONS": "log_path=%s/asan:detect_leaks=0:abort_on_error=1" % folder,
        "UBSAN_OPTIONS": "log_path=%s/ubsan:print_stacktrace=1:halt_on_error=1" % folder,
    }


def reports(folder):
    return sorted(glob.glob(os.path.join(folder, "asan*")) + glob.glob(os.path.join(folder, "ubsan*")))


def settle(s, channel, timeout=40):
    """Waits for the last lookup to land: Playing, the channel's tone, sound steady for 2 s."""
    if s.status() != "Playing":
        s.call("PlayPause")
    s.wait_tone(channel, timeout)
    s.probe.steady_since(time.monotonic(), hold=2.0, timeout=timeout)


def run_steps(s, rnd, steps, chosen, counts, failures):
    """Runs random steps; returns the channel chosen last."""
    weights = [a[0] for a in ACTIONS]
    for i in range(steps):
        _, kind, arg = rnd.choices(ACTIONS, weights)[0]
        counts[(kind, arg)] = counts.get((kind, arg), 0) + 1
        try:
            if kind == "key":
                s.desk.xdotool("key", HOTKEYS[arg])
                chosen = arg
            elif kind == "mpris":
                try:
                    s.call(arg)
                except dbus.DBusException as e:
                    # Play is the one command that may fail, and only before any channel.
                    failures.append("%s: %s" % (arg, e.get_dbus_message()))
            else:
                s.call("Seek", dbus.Int64(arg))
        except Exception as e:  # the app gone is reported by the caller, with its stderr
            failures.append("step %d %s %s: %s" % (i, kind, arg, e))
            break
        if not s.alive():
            break
        time.sleep(rnd.uniform(0.0, 0.05))
    return chosen


def settled_memory(s):
    """After a settle and 8 s for the old pipelines to be freed on the player's worker: RSS of
    app and playback host (KiB) and the host's HLS demuxers."""
    time.sleep(8.0)
    host = s.playback_host()
    return {"app": rss_of(s.app.process.pid), "host": rss_of(host) if host else 0,
            "demuxers": demuxers(host) if host else 0}


def demuxers(pid):
    """HLS demuxers alive in a process: each keeps a thread of its own, named AdaptiveDemux, until
    it is freed. One playing pipeline has one."""
    count = 0
    for task in glob.glob("/proc/%d/task/*/comm" % pid):
        try:
            with open(task) as f:
                count += f.read().strip() == "AdaptiveDemux"
        except OSError:
            pass
    return count


def rss_of(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            return next((int(line.split()[1]) for line in f if line.startswith("VmRSS:")), 0)
    except OSError:
        return 0


def run_stress(s, steps, seed, warmup=None):
    """A warm-up run of `warmup` random steps (as many as the judged run unless told), then the
    judged run of `steps`. The warm-up holds what any run needs once (the first pipelines of
    each channel, thread stacks, allocator arenas, TLS and HTTP caches), so the growth over the
    judged run is what keeps growing."""
    warmup = steps if warmup is None else warmup
    rnd = random.Random(seed)
    chosen = "p1"
    s.desk.xdotool("key", HOTKEYS[chosen])
    settle(s, chosen)
    failures = []
    chosen = run_steps(s, rnd, warmup, chosen, {}, failures)
    if not s.alive():
        return {"steps": 0, "seconds": 0, "counts": {}, "chosen": chosen, "failures": failures, "alive": False}
    settle(s, chosen)
    before = settled_memory(s)
    pipelines_before = len(s.pipelines())
    replaced_before = s.stderr().count("; replacing it")

    counts = {}
    started = time.monotonic()
    chosen = run_steps(s, rnd, steps, chosen, counts, failures)
    elapsed = time.monotonic() - started

    result = {"steps": sum(counts.values()), "seconds": elapsed, "counts": counts, "chosen": chosen,
              "failures": failures, "alive": s.alive(), "host_restarts": s.host_restarts()}
    if not s.alive():
        return result
    time.sleep(3.0)  # lookups still in flight land
    result["title"] = s.title()
    result["status_after"] = s.status()
    if result["status_after"] == "Paused":
        time.sleep(1.0)
        result["sounding_while_paused"] = len(s.probe.sources(1.0))
    settle(s, chosen)
    time.sleep(2.0)
    hz, _ = s.probe.tone(1.0)
    result["tone"] = hz
    result["sounding"] = len(s.probe.sources(2.0))
    after = settled_memory(s)
    log = s.stderr()
    # Pipelines the host gave up stopping (GStreamer hangs) stay with that host; they are counted.
    starts = [m.start() for m in re.finditer(r"playback: host \d+ started", log)]
    since_host = log[starts[-1] if starts else 0:]
    result.update(before=before, after=after, pipelines=len(s.pipelines()) - pipelines_before,
                  replaced=log.count("; replacing it") - replaced_before,
                  left_behind=since_host.count("leaving it behind"),
                  growth=(after["app"] + after["host"]) - (before["app"] + before["host"]))
    result["alive"] = s.alive()
    return result


def verdict(r, check_rss=True):
    """The faults found, as texts; empty when the run was clean."""
    faults = list(r["failures"])
    if not r["alive"]:
        faults.append("the app ended")
        return faults
    # No network fault here: a playback host that died did so on our commands.
    if r.get("host_restarts"):
        faults.append("the playback host died %d times" % r["host_restarts"])
    if r["title"] != TITLES[r["chosen"]]:
        faults.append("current channel %r, last chosen %s" % (r["title"], TITLES[r["chosen"]]))
    if r.get("sounding_while_paused"):
        faults.append("%d pipelines sounding while paused" % r["sounding_while_paused"])
    if r["sounding"] != 1:
        faults.append("%d pipelines sounding after the run" % r["sounding"])
    want = TONES[r["chosen"]]
    if abs(r["tone"] - want) > want * 0.06:
        faults.append("tone %.0f Hz, want %d Hz" % (r["tone"], want))
    if r["after"]["demuxers"] > 1 + r["left_behind"]:
        faults.append("%d HLS demuxers alive in the playback host after the run (%d left behind), want 1" % (
            r["after"]["demuxers"], r["left_behind"]))
    if check_rss and r["growth"] > GROWTH_LIMIT_KIB:
        faults.append("app and playback host grew by %d KiB over the judged run, more than %d KiB" % (
            r["growth"], GROWTH_LIMIT_KIB))
    return faults


def describe(r):
    lines = ["%d steps in %.1f s (%.1f per second): %s" % (
        r["steps"], r["seconds"], r["steps"] / max(r["seconds"], 1e-9),
        ", ".join("%s %s x%d" % (k, a, n) for (k, a), n in sorted(r["counts"].items(), key=str)))]
    if r["alive"] and "after" in r:
        lines.append("last chosen %s; now %r, %s after the run; tone %.0f Hz; pipelines sounding: %d" % (
            TITLES[r["chosen"]], r["title"], r["status_after"], r["tone"], r["sounding"]))
        lines.append("playback host restarts: %d" % r.get("host_restarts", 0))
        b, a = r["before"], r["after"]
        lines.append("RSS after the warm-up: app %d KiB, playback host %d KiB; after the judged run: app %d KiB, "
                     "host %d KiB (%+d KiB; at most %d KiB)" % (b["app"], b["host"], a["app"], a["host"],
                                                                 r["growth"], GROWTH_LIMIT_KIB))
        lines.append("judged run: %d pipelines, host replaced %d times for its size; HLS demuxers in the host "
                     "after it: %d (%d left behind)" % (r["pipelines"], r["replaced"], a["demuxers"], r["left_behind"]))
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--steps", type=int, default=1000)
    p.add_argument("--warmup", type=int, help="warm-up steps (default: as many as --steps)")
    p.add_argument("--seed", type=int, default=int(time.time()))
    p.add_argument("--no-rss", action="store_true", help="do not judge the memory (sanitizer builds)")
    args = p.parse_args()
    s = Session(channels="p1,p2,p3", start=False)
    folder = os.path.join(s.desk.root, "sanitizer")
    os.makedirs(folder)
    try:
        s.start_app(env=sanitizer_env(folder))
        print("binary %s, seed %d" % (os.environ.get("WAVLET_BINARY"), args.seed), flush=True)
        r = run_stress(s, args.steps, args.seed, args.warmup)
        faults = verdict(r, not args.no_rss)
        print(describe(r))
        found = reports(folder)
        for path in found:
            with open(path, errors="replace") as f:
                print("--- %s\n%s" % (os.path.basename(path), f.read()[-4000:]))
        print("sanitizer reports: %d" % len(found))
        if not r["alive"]:
            print(s.stderr()[-3000:])
        for fault in faults:
            print("FAULT: " + fault)
        return 1 if faults or found else 0
    finally:
        s.close()


if __name__ == "__main__":
    sys.exit(main())
