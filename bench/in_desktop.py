#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs a command inside a private desktop session (Xvfb, a session bus, a StatusNotifierWatcher,
a temporary home; tests/e2e/wavlet_harness.py) and passes its exit code on.

    /usr/bin/python3 bench/in_desktop.py build-bench/bench/bench_menu --benchmark_repetitions=10
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))

from wavlet_harness import Desktop  # noqa: E402


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    with Desktop() as desk:
        return desk.run(sys.argv[1:]).returncode


if __name__ == "__main__":
    sys.exit(main())
