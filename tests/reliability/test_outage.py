#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Network faults while the real app plays the live HLS origin (tests/fixtures/hls_origin.py):
the origin gone, segments answering 404, everything 503, a frozen playlist, connections reset
halfway through a segment, segment host names that do not resolve. Each time the channel stays
current, the published state stays what the user chose, and sound is back within 3 s of the
origin being healthy; retries back off (capped) and start afresh after stable playback; failures
no retry can mend are not retried. One run of each short case; scripts/outage-bench.sh runs them
all (30 s and 120 s outages too) five times and prints the figures."""

import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import outage  # noqa: E402
from session import Session, wait_for  # noqa: E402

RECOVERY_LIMIT = 3.0  # seconds from a healthy origin to steady sound
BACKOFF_CAP = 30.0


class OutageRecovery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = Session(channels="p1,p2")

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def setUp(self):
        if not self.s.alive():
            self.s.start_app()

    def test_1_every_fault_heals_within_three_seconds(self):
        for name in outage.SHORT:
            with self.subTest(name):
                r = outage.run_case(self.s, name)
                print("\n%-18s recovery %.2f s, longest silence %.1f s, back-off %s, %.1f requests/s while failing" % (
                    name, r["recovery"], r["silence"], ",".join("%g" % d for d in r["delays"]) or "-",
                    r["requests_per_s"]), end="")
                self.assertEqual(r["problems"], [])
                self.assertLessEqual(r["recovery"], RECOVERY_LIMIT)
                self.assertTrue(all(d <= BACKOFF_CAP for d in r["delays"]), r["delays"])
                # Delays grow: never shorter than the one before within one fault.
                self.assertEqual(r["delays"], sorted(r["delays"]))

    def test_2_the_users_choice_during_an_outage_holds(self):
        s = self.s
        outage.tune_in(s, "p1")
        # Paused during the outage: paused after it, silent, until the user resumes.
        s.origin.control("fail", mode="stop")
        time.sleep(2)
        s.call("Pause")
        time.sleep(3)
        s.origin.control("fail", mode="none")
        time.sleep(5)
        self.assertEqual(s.status(), "Paused")
        self.assertEqual(s.probe.sources(4.0), set(), "sound came back while paused")
        s.call("PlayPause")
        resumed = time.monotonic()
        back = s.probe.steady_since(resumed, hold=2.0, timeout=30)
        self.assertLessEqual(back - resumed, RECOVERY_LIMIT)

        # Another channel chosen during the outage: that one plays once the origin is back.
        s.origin.control("fail", mode="stop")
        time.sleep(2)
        s.choose("p2")
        time.sleep(3)
        self.assertEqual((s.status(), s.title()), ("Playing", "DR P2"))
        s.origin.control("fail", mode="none")
        healthy = time.monotonic()
        s.wait_tone("p2", 15)
        back = s.probe.steady_since(healthy, hold=2.0, timeout=30)
        self.assertLessEqual(back - healthy, RECOVERY_LIMIT)
        self.assertEqual(len(s.probe.sources(1.0)), 1)

    def test_3_back_off_starts_afresh_after_stable_playback(self):
        s = self.s
        outage.tune_in(s, "p1")
        mark = len(s.stderr())
        # Down until the player has retried twice: how soon hlsdemux2 gives up on a playlist
        # varies (1-4 s), so a fixed outage would sometimes see one retry only.
        s.origin.control("fail", mode="stop")
        wait_for(lambda: len(s.rebuild_delays(mark)) >= 2, 30, interval=0.2, what="two retries")
        # The status item says so while the player retries, and stops saying it once on air.
        wait_for(lambda: "Reconnecting\u2026" in s.tooltip(), 5, interval=0.1, what="the tooltip saying so")
        s.origin.control("fail", mode="none")
        first = s.rebuild_delays(mark)
        wait_for(lambda: "Reconnecting" not in s.tooltip(), 30, interval=0.2, what="the tooltip without trouble")
        self.assertIn("DR P1", s.tooltip())
        # On air again; after stable playback the player forgets the failures.
        wait_for(lambda: "back-off reset" in s.stderr()[mark:], 60, interval=0.5, what="the back-off reset")
        mark = len(s.stderr())
        s.origin.control("fail", mode="stop")
        wait_for(lambda: s.rebuild_delays(mark), 30, interval=0.2, what="a retry after the second outage")
        s.origin.control("fail", mode="none")
        again = s.rebuild_delays(mark)
        self.assertEqual(again[0], first[0], "the second outage began where the first left off")
        s.probe.steady_since(time.monotonic(), hold=2.0, timeout=30)


class PermanentFailures(unittest.TestCase):
    """Failures another attempt cannot mend are tried once, not in a loop; the channel stays
    chosen and the published state is Stopped: nothing plays, and Play tries the channel afresh."""

    def attempts(self, s):
        """(TCP connections the origin took, handshakes that failed, pipelines made)."""
        status = s.origin.control("status")
        return status["connections"], status["tls_failures"], len(s.pipelines())

    def test_a_certificate_the_trust_store_rejects(self):
        s = Session(channels="p1", ca=False)  # the origin's throwaway CA is trusted by nobody
        try:
            s.choose("p1")
            time.sleep(6)
            first = self.attempts(s)
            time.sleep(12)
            later = self.attempts(s)
            print("\nrejected certificate: %d connections, %d failed handshakes, %d pipelines in 18 s" % later, end="")
            self.assertGreater(later[1], 0, "no handshake was refused")
            self.assertEqual(later, first, "still retrying")
            self.assertIn("not retried", s.stderr())
            # A channel that cannot play is not claimed to play: Stopped, the channel still named.
            self.assertEqual((s.status(), s.title()), ("Stopped", "DR P1"))
            self.assertIn("Cannot play this channel", s.tooltip())
            self.assertTrue(s.alive())
        finally:
            s.close()

    def test_b_no_decoder_for_the_stream(self):
        # A GStreamer without any AAC decoder: the system's plugins minus faad and libav, with a
        # registry of its own (ranking them out would not do: the player ranks faad up itself).
        plugins = tempfile.mkdtemp(prefix="wavlet-plugins-")
        system = "/usr/lib/x86_64-linux-gnu/gstreamer-1.0"
        for name in os.listdir(system):
            if name.endswith(".so") and name not in ("libgstfaad.so", "libgstlibav.so", "libgstfdkaac.so"):
                os.symlink(os.path.join(system, name), os.path.join(plugins, name))
        env = {"GST_PLUGIN_SYSTEM_PATH_1_0": plugins, "GST_REGISTRY_1_0": os.path.join(plugins, "registry.bin")}
        s = Session(channels="p1", env=env)
        try:
            s.choose("p1")
            time.sleep(6)
            mark = s.origin.mark()
            time.sleep(20)  # longer than the player's stall watch before the first sound
            requests = len(s.origin.requests(mark))
            print("\nno decoder: %d pipeline(s), %d requests in the 20 s after" % (len(s.pipelines()), requests), end="")
            self.assertEqual(len(s.pipelines()), 1, "rebuilt in a loop")
            self.assertEqual(requests, 0)
            self.assertIn("not retried", s.stderr())
            self.assertEqual(s.probe.sources(10.0), set())
            self.assertEqual((s.status(), s.title()), ("Stopped", "DR P1"))
        finally:
            s.close()
            shutil.rmtree(plugins, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
