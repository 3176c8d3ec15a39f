#!/usr/bin/env python3
"""Start-up time of the brevano binary on an isolated desktop.

Launches the binary --runs times (each with fresh XDG directories, all in one
desktop session) with BREVANO_STARTUP_TIMING=1 and reads the app's own figure
from its stderr line "startup: setup finished after <ms> ms", plus the wall
time from spawning the process until that line was read. Prints median, min
and max of both. Not a test: it judges nothing.

    python3 tests/e2e/bench_startup.py [--runs N] [--timeout S] [-- app args...]
"""

from __future__ import annotations

import argparse
import statistics
import sys

import harness
from harness import App
from session import DesktopSession

TIMING_LINE = r"startup: setup finished after (\d+(?:\.\d+)?) ms"


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.strip().split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=7, help="number of launches (default 7)")
    parser.add_argument("--timeout", type=float, default=60.0,
                        help="seconds to wait for the timing line of one launch (default 60)")
    parser.add_argument("app_args", nargs="*", help="arguments for the app (after --)")
    opts = parser.parse_args(argv)
    if opts.runs < 1:
        parser.error("--runs must be at least 1")
    if not harness.binary_exists():
        print(f"no brevano binary at {harness.binary_path()} (build it, or set BREVANO_BIN)",
              file=sys.stderr)
        return 2

    reported, wall = [], []
    with DesktopSession() as session:
        for run in range(1, opts.runs + 1):
            app = App(opts.app_args, env=session.profile_env({"BREVANO_STARTUP_TIMING": "1"}))
            with app.start():
                try:
                    hit = app.wait_for_line("stderr", TIMING_LINE, timeout=opts.timeout)
                except AssertionError as e:
                    print(f"run {run}: {e}", file=sys.stderr)
                    return 1
            reported.append(float(hit.match[1]))
            wall.append((hit.time - app.started_at) * 1000.0)
            print(f"run {run}: setup finished after {reported[-1]:.0f} ms (app), "
                  f"line read after {wall[-1]:.0f} ms (wall)", flush=True)

    print(f"\n{opts.runs} runs of {harness.binary_path()} {' '.join(opts.app_args)}".rstrip())
    print(f"{'':28}{'median':>8}{'min':>8}{'max':>8}")
    for label, values in (("setup finished (app, ms)", reported),
                          ("timing line read (wall, ms)", wall)):
        print(f"{label:28}{statistics.median(values):8.0f}{min(values):8.0f}{max(values):8.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
