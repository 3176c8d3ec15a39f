#!/usr/bin/env python3
"""Capture latency: from the release of the global shortcut to the
"open_prompt" event being sent, minus the waits the capture is made of.
Not a test: it prints a table and exits 0 (1 when the app does not start).

    BREVANO_BIN=<build>/brevano python3 tests/bench/capture_bench.py [openings=20]

It starts its own desktop session (tests/e2e/session.py), runs the real
binary with debug mode on (its timestamped debug lines go to stdout), gives a
zenity entry the focus with its text selected, and presses Control+Alt+K
with xdotool keydown/keyup, once per opening.

Per opening, from the debug lines (millisecond timestamps):
  start  "[SHORTCUT] Global shortcut triggered[ (refresh)]: ..."  (the release handler)
  end    "[EVENT] Emitted open_prompt event to window"
  waits  50 ms after the copy, 10 ms per poll ("poll_attempts=N" of the
         payload line), and, when the user's clipboard was written back,
         the 10 ms before that write plus the wait until the change counter
         saw it (no line gives its polls; it is measured as the time from
         "Restored original clipboard content" to the payload line).
The first opening creates the prompt window and logs no EVENT line, so it is
left out.
"""

from __future__ import annotations

import json
import re
import statistics
import subprocess
import sys
import time
from datetime import datetime
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))

import harness  # noqa: E402
from harness import App  # noqa: E402
from session import DesktopSession  # noqa: E402

COPY_SETTLE_MS = 50
POLL_MS = 10
RESTORE_DELAY_MS = 10
SELECTION = "the selected words"
USER_CLIPBOARD = "what the user copied earlier"

LINE = re.compile(r"^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\] \[(\w+)\] (.*)$")


def stamp_ms(text: str) -> float:
    return datetime.strptime(text, "%Y-%m-%d %H:%M:%S.%f").timestamp() * 1000.0


def debug_lines(app: App, start: int) -> list[tuple[float, str, str]]:
    out = []
    for text in app.lines("stdout")[start:]:
        m = LINE.match(text)
        if m:
            out.append((stamp_ms(m.group(1)), m.group(2), m.group(3)))
    return out


def analyse(lines, keyup_ms: float) -> dict | None:
    """The figures of one opening from its debug lines."""
    def first(category, pattern):
        for at, cat, msg in lines:
            if cat == category:
                m = re.search(pattern, msg)
                if m:
                    return at, m
        return None

    trig = first("SHORTCUT", r"^Global shortcut triggered( \(refresh\))?: ")
    event = first("EVENT", r"^Emitted open_prompt event to window$")
    payload = first("PAYLOAD", r"poll_attempts=(\d+),.*total_time=(\d+)ms")
    if not (trig and event and payload):
        return None
    polls = int(payload[1].group(1))
    restored = first("CLIPBOARD", r"^Restored original clipboard content$")
    restore_wait = RESTORE_DELAY_MS + (payload[0] - restored[0]) if restored else 0.0
    prescribed = COPY_SETTLE_MS + POLL_MS * polls
    total = event[0] - trig[0]
    return {
        "keyup_to_handler": trig[0] - keyup_ms,
        "total": total,
        "polls": polls,
        "prescribed": prescribed,
        "restore_wait": restore_wait,
        "net": total - prescribed,
        "net_no_restore": total - prescribed - restore_wait,
        "changed": "clipboard_changed=true" in payload[1].string,
    }


def main() -> int:
    openings = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    with DesktopSession() as session:
        env = session.profile_env()
        data = Path(env["XDG_DATA_HOME"]) / "com.dornvale.brevano"
        data.mkdir(parents=True)
        (data / "settings.json").write_text(json.dumps({"DEBUG_MODE_ENABLED": True}))
        (data / "global-shortcut.json").write_text(json.dumps({"shortcut": "CommandOrControl+Alt+K"}))

        def x(*argv):
            return subprocess.run(argv, env=session.env, capture_output=True, text=True, timeout=10).stdout

        with App([], env=env) as app:
            try:
                app.wait_for_line("stdout", r"^Refreshed all shortcuts on app focus$", timeout=45)
            except AssertionError as e:
                print(e, file=sys.stderr)
                return 1
            editor_proc = subprocess.Popen(["zenity", "--entry", "--title", "Editor", "--entry-text", SELECTION],
                                           env=session.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                editor = harness.wait_for_window(name="Editor", timeout=20, env=session.env)
                subprocess.run(["xclip", "-selection", "clipboard", "-i"], env=session.env, input=USER_CLIPBOARD,
                               text=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
                results, skipped = [], 0
                # One extra opening first: it creates the prompt window.
                for n in range(openings + 1):
                    x("xdotool", "windowactivate", "--sync", str(editor))
                    x("xdotool", "key", "--clearmodifiers", "ctrl+a")
                    time.sleep(0.3)
                    start = len(app.lines("stdout"))
                    x("xdotool", "keydown", "ctrl+alt+k")
                    keyup_ms = time.time() * 1000.0
                    x("xdotool", "keyup", "ctrl+alt+k")
                    app.wait_for_line("stdout", r"=== open_prompt_window completed ===$", timeout=10, start=start)
                    time.sleep(0.2)
                    figures = analyse(debug_lines(app, start), keyup_ms)
                    if n == 0:
                        continue
                    if figures is None:
                        skipped += 1
                        if skipped == 1:
                            print("an opening without the lines needed:", file=sys.stderr)
                            for line in app.lines("stdout")[start:]:
                                print("   ", line, file=sys.stderr)
                    else:
                        results.append(figures)
            finally:
                editor_proc.kill()
                editor_proc.wait(timeout=10)

    if not results:
        print("no opening could be measured", file=sys.stderr)
        return 1

    def row(name, key, note=""):
        values = [r[key] for r in results]
        print(f"  {name:<34} {statistics.median(values):8.1f} {min(values):8.1f} {max(values):8.1f}  {note}")

    print(f"capture_bench: {len(results)} openings measured ({skipped} without the lines needed), "
          f"selection captured in {sum(r['changed'] for r in results)}")
    print(f"  {'ms':<34} {'median':>8} {'min':>8} {'max':>8}")
    row("keyup sent -> release handler", "keyup_to_handler", "(xdotool's keyup call -> handler line)")
    row("handler -> open_prompt sent", "total", "(raw)")
    row("prescribed: 50 + 10 x polls", "prescribed",
        f"(polls: {sorted({r['polls'] for r in results})})")
    row("restore: 10 + wait for the counter", "restore_wait", "(measured between lines)")
    row("net = raw - prescribed", "net")
    row("net - restore wait", "net_no_restore", "target: median under 20")
    return 0


if __name__ == "__main__":
    sys.exit(main())
