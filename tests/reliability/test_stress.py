#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Commands faster than streams start (tests/reliability/stress.py): switches, toggles and skips
at random 0-50 ms intervals through the hotkeys and MPRIS. Then: no crash, no sanitizer report
(when the binary is a sanitizer build), the channel chosen last is current, exactly one pipeline
sounds; memory does not keep growing, at that pace or a listener's; old pipelines are freed.

WAVLET_BINARY is the app; WAVLET_STRESS_STEPS the number of steps of the warm-up and of the judged
run (300 each here, 1000 in scripts/stress-bench.sh); WAVLET_STRESS_SANITIZED=1 for a sanitizer
build (memory not judged)."""

import collections
import os
import re
import signal
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import stress  # noqa: E402
from session import Session, wait_for  # noqa: E402

STEPS = int(os.environ.get("WAVLET_STRESS_STEPS", "300"))
SANITIZED = os.environ.get("WAVLET_STRESS_SANITIZED") == "1"


class Stress(unittest.TestCase):
    def test_1_rapid_commands(self):
        s = Session(channels="p1,p2,p3", start=False)
        folder = os.path.join(s.desk.root, "sanitizer")
        os.makedirs(folder)
        try:
            s.start_app(env=stress.sanitizer_env(folder))
            r = stress.run_stress(s, STEPS, seed=int(os.environ.get("WAVLET_STRESS_SEED", "20240607")))
            print("\n" + stress.describe(r))
            found = stress.reports(folder)
            for path in found:
                with open(path, errors="replace") as f:
                    print("--- %s\n%s" % (os.path.basename(path), f.read()[-4000:]))
            self.assertEqual(found, [], "sanitizer reports")
            self.assertTrue(r["alive"], s.stderr()[-3000:])
            # Memory judged as stress.GROWTH_LIMIT_KIB says, except under the sanitizers,
            # whose quarantine holds freed memory on purpose.
            self.assertEqual(stress.verdict(r, check_rss=not SANITIZED), [])
        finally:
            s.close()

    def test_2_memory_holds_at_a_listeners_pace(self):
        s = Session(channels="p1,p2,p3")
        try:
            def round_of(n):
                for i in range(n):
                    s.desk.xdotool("key", stress.HOTKEYS[("p1", "p2", "p3")[i % 3]])
                    time.sleep(0.4)
                    if i % 4 == 3:
                        s.call("PlayPause")
                        time.sleep(0.3)
                        s.call("PlayPause")
                        s.call("Previous")
                        time.sleep(0.3)
                stress.settle(s, ("p1", "p2", "p3")[(n - 1) % 3])
                time.sleep(8)
                return s.rss_kib()

            round_of(30)  # what any run needs once
            before = round_of(30)
            after = round_of(60)
            print("\nRSS after 30 switches %d KiB, after 60 more %d KiB (%+d KiB; at most %d KiB)" % (
                before, after, after - before, stress.GROWTH_LIMIT_KIB))
            # The same limit as for rapid commands: the host grows by what GStreamer keeps of each
            # pipeline until the app replaces it, at any pace.
            self.assertLessEqual(after - before, stress.GROWTH_LIMIT_KIB)
        finally:
            s.close()

    def test_3_pipelines_of_earlier_channels_are_freed(self):
        s = Session(channels="p1,p2,p3", start=False)
        log = os.path.join(s.desk.root, "gst.log")
        try:
            # GStreamer's leak tracer lists the pipelines alive on SIGUSR1 (in the playback host).
            s.start_app(env={"GST_TRACERS": 'leaks(filters="GstPlayBin3",stack-traces-flags=none)',
                             "GST_LEAKS_TRACER_SIG": "1", "GST_DEBUG": "GST_TRACER:7", "GST_DEBUG_FILE": log})
            # Twelve switches: a leak of one pipeline in ten switches shows here, where the host
            # has not grown enough to be replaced (which would free what it leaked).
            for ch in ("p1", "p2", "p3") * 4:
                s.desk.xdotool("key", stress.HOTKEYS[ch])
                stress.settle(s, ch)
            s.call("Play")  # a restart of the same channel drops its pipeline too
            stress.settle(s, "p3")
            time.sleep(3)
            open(log, "w").close()
            os.kill(s.playback_host(), signal.SIGUSR1)

            def listed():
                with open(log, errors="replace") as f:
                    found = collections.Counter(re.findall(r"object-alive, type-name=\(string\)(\w+)", f.read()))
                return found if found["GstPlayBin3"] else None

            # The tracer writes when the host gets to it: a busy machine takes seconds.
            time.sleep(2)
            alive = wait_for(listed, 20, what="the leak tracer's list")
            # One per switch and the restart; a busy machine may add a rebuild after a stall.
            self.assertGreaterEqual(len(s.pipelines()), 13)
            self.assertEqual(alive["GstPlayBin3"], 1, "pipelines alive: %d" % alive["GstPlayBin3"])
        finally:
            s.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
