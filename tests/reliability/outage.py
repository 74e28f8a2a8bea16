# SPDX-License-Identifier: GPL-3.0-or-later
"""Network faults on the live HLS origin while the real app plays, and how it comes back.

Each case: the app plays DR P1 (440 Hz) steadily; the origin fails in one way for a while; then it
is healthy again. Measured: the time from the origin being healthy to sound flowing steadily
again (5 s without a gap), the longest silence, what the player announced (pipelines rebuilt,
back-off delays) and how many requests the origin saw per second while failing. Checked all the
while: the app runs, the channel stays DR P1 and the published state stays Playing.

    outage.py [--runs N] [--cases stop-5,stop-30,...]     prints min/median/max per case

Used by test_outage.py (CI, one run of the short cases) and scripts/outage-bench.sh (by hand)."""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import TITLES, TONES, Session  # noqa: E402

# name: (fail mode, what, seconds of failure)
CASES = {
    "stop-5": ("stop", "all", 5),
    "stop-30": ("stop", "all", 30),
    "stop-120": ("stop", "all", 120),
    "404-segments": ("404", "segment", 10),
    "503-everything": ("503", "all", 10),
    "frozen-playlist": ("freeze", "all", 10),
    "reset-mid-segment": ("reset", "segment", 3),
    "dns-failure": ("dns", "all", 10),
}
SHORT = ["stop-5", "404-segments", "503-everything", "frozen-playlist", "reset-mid-segment", "dns-failure"]
ALL = ["stop-5", "stop-30", "stop-120", "404-segments", "503-everything", "frozen-playlist", "reset-mid-segment",
       "dns-failure"]


class AppEnded(Exception):
    pass


def tune_in(s, channel="p1"):
    """A fresh player on the channel, playing steadily: the restart a Play command makes, so
    every case starts with the player's back-off at rest."""
    if s.title() == TITLES[channel] and s.status() in ("Playing", "Paused"):
        s.call("Play")
    else:
        s.choose(channel)
    s.wait_tone(channel, 30)
    return s.probe.steady_since(time.monotonic(), hold=3.0, timeout=30)


def run_case(s, name, channel="p1"):
    mode, what, seconds = CASES[name]
    tune_in(s, channel)
    err_mark = len(s.stderr())
    log_mark = s.origin.mark()
    problems = []

    t_fault = time.monotonic()
    s.origin.control("fail", mode=mode, what=what)
    end = t_fault + seconds
    while time.monotonic() < end:
        if not s.alive():
            raise AppEnded("wavlet ended (code %s) during %s" % (s.app.process.returncode, name))
        status, title = s.status(), s.title()
        if status != "Playing" or title != TITLES[channel]:
            problems.append("%.1f s into the fault: %s, %r" % (time.monotonic() - t_fault, status, title))
        time.sleep(0.5)
    failing_requests = s.origin.requests(log_mark)
    s.origin.control("fail", mode="none")
    t_heal = time.monotonic()

    try:
        steady = s.probe.steady_since(t_heal, hold=5.0, timeout=90)
    except AssertionError:
        if not s.alive():
            raise AppEnded("wavlet ended (code %s) after %s" % (s.app.process.returncode, name))
        raise
    hz, _ = s.probe.tone(1.0)
    sources = s.probe.sources(1.0)
    if abs(hz - TONES[channel]) > TONES[channel] * 0.06:
        problems.append("tone %.0f Hz after recovery" % hz)
    if len(sources) != 1:
        problems.append("%d pipelines sounding after recovery" % len(sources))
    if s.status() != "Playing" or s.title() != TITLES[channel]:
        problems.append("after recovery: %s, %r" % (s.status(), s.title()))
    return {
        "case": name,
        "recovery": max(0.0, steady - t_heal),
        "silence": s.probe.longest_silence(t_fault, max(steady, t_heal)),
        "delays": s.rebuild_delays(err_mark),
        "pipelines": len(s.pipelines(err_mark)),
        "requests_per_s": len(failing_requests) / float(seconds),
        # GStreamer faults the playback host did not survive; the app replaced it.
        "host_restarts": s.host_restarts(err_mark),
        "problems": problems,
    }


def spread(values):
    values = sorted(values)
    return values[0], statistics.median(values), values[-1]


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--cases", default=",".join(ALL))
    args = p.parse_args()
    names = [c for c in args.cases.split(",") if c]
    results = {n: [] for n in names}
    crashes = {n: 0 for n in names}
    s = Session(channels="p1")
    try:
        for run in range(args.runs):
            for name in names:
                if not s.alive():
                    s.start_app()
                try:
                    r = run_case(s, name)
                except AppEnded as e:
                    crashes[name] += 1
                    print("run %d %-18s CRASH: %s" % (run + 1, name, e), flush=True)
                    print(s.stderr()[-1500:], flush=True)
                    s.start_app()
                    continue
                results[name].append(r)
                print("run %d %-18s recovery %5.2f s  silence %5.1f s  rebuilds %2d  host restarts %d  delays %s  "
                      "req/s %5.1f %s" % (
                          run + 1, name, r["recovery"], r["silence"], r["pipelines"], r["host_restarts"],
                          ",".join("%g" % d for d in r["delays"]) or "-", r["requests_per_s"],
                    "PROBLEMS: " + "; ".join(r["problems"]) if r["problems"] else ""), flush=True)
    finally:
        s.close()

    print()
    print("%-18s %5s %7s %7s %7s   %s" % ("case", "runs", "min", "median", "max", "(recovery: seconds from healthy "
                                                                             "origin to 5 s of steady sound)"))
    worst = 0.0
    for name in names:
        rs = results[name]
        if rs:
            lo, mid, hi = spread([r["recovery"] for r in rs])
            worst = max(worst, hi)
            delays = sorted({d for r in rs for d in r["delays"]})
            print("%-18s %5d %7.2f %7.2f %7.2f   app crashes %d, playback host restarts %d, back-off delays seen: %s, "
                  "max req/s while failing %.1f" % (
                      name, len(rs), lo, mid, hi, crashes[name], sum(r["host_restarts"] for r in rs),
                      ",".join("%g" % d for d in delays) or "-", max(r["requests_per_s"] for r in rs)))
        else:
            print("%-18s %5d   no completed run, crashes %d" % (name, 0, crashes[name]))
    problems = sum(len(r["problems"]) for rs in results.values() for r in rs)
    print("\nworst recovery %.2f s; runs with problems: %d; crashes: %d" % (worst, problems, sum(crashes.values())))
    return 0 if worst <= 3.0 and problems == 0 and not any(crashes.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
