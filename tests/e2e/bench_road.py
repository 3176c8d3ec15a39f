#!/usr/bin/env python3
"""The road of one request on the real binary: latency and memory figures.
Not a test: it prints two tables and exits 0 (1 when the app or a run fails).

    BREVANO_BIN=<build>/brevano python3 tests/e2e/bench_road.py [--runs 20] [--memory-runs 50]

It starts its own desktop session and the loopback mock (tests/mock/llm_mock.py,
in this process), runs the binary with debug mode on and a library of one
prompt with a shortcut, and drives a zenity entry as the user's application.
Each run: the entry's text is selected, the prompt's shortcut released
(xdotool keydown/keyup), the answer streams into the prompt window, and
Shift+Enter pastes it back into the entry. The first run warms up and is not
measured; the next --runs are.

Latency, per run:
  mapped    key release -> MapNotify of the prompt window (xev on the window)
  request   key release -> the request's arrival at the mock (both on
            CLOCK_MONOTONIC: time.monotonic_ns() and the mock's received_ns)
  waits     what the opening must wait by design: 50 ms after posting the copy
            and 10 ms per clipboard poll (poll_attempts of the payload line),
            plus 10 ms before writing the user's clipboard back when it was
            (its own change-counter wait is not prescribed and stays in "net").
            The copy job's own 50 ms pause on the main thread runs during the
            first of these waits and adds nothing.
  shown     the mock's send time of the first token (epoch ms) -> the page
            showing it: the page's console line "[timing] first-token-painted
            <Date.now()>" when the console reaches the output, else the
            debug-log line "View changed: ... -> RESULT" (the commit that put
            the first text in the result view, stamped when its log call
            arrived; ms resolution)

Memory: PSS (and USS = private pages) summed over the process tree of the
program (brevano and its WebKit network and web processes; from
/proc/<pid>/smaps_rollup), median of three samples, once the pages have
loaded with every window hidden (started with --autostart) and again after
--memory-runs runs. In the same session, after Brevano has ended, the same
figures of tests/bench/bare_webkit (three hidden views with small local
pages), with one web process per view and with one shared web process.
PSS shares a page among all processes that map it, also processes of other
programs on the machine (other WebKit programs share the WebKit library), so
compare figures of one run; USS does not depend on other programs.
"""

from __future__ import annotations

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import harness
from harness import App
from session import DesktopSession
import test_request_road as road

PROMPT = road.FIX
SELECTION = road.SELECTION
PIECES = road.ANSWER_PIECES
TOKEN_DELAY_MS = 30
COPY_SETTLE_MS = 50
POLL_MS = 10
RESTORE_DELAY_MS = 10
SETTLE_S = 5.0
PAYLOAD = re.compile(r"\[PAYLOAD\] Final payload: .*poll_attempts=(\d+),")
PAINTED = re.compile(r"\[timing\] first-token-painted (\d+)")
SHOWN = re.compile(r"\[TS:VIEW\] View changed: \S+ → RESULT$")


# --------------------------------------------------------------------------
# Memory of a process tree
# --------------------------------------------------------------------------

def process_tree(root: int) -> list[int]:
    """`root` and all its descendants (by parent id, from /proc)."""
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The parent id follows the state, after the parenthesised name.
        parent = int(stat[stat.rindex(b")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry))
    tree, i = [root], 0
    while i < len(tree):
        tree.extend(children.get(tree[i], []))
        i += 1
    return tree


def process_memory_kib(pid: int) -> tuple[str, int, int] | None:
    """(name, PSS, USS) in KiB, or None for a process that has gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
        fields = {}
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, value = line.partition(":")
                if value.strip().endswith("kB"):
                    fields[key] = int(value.split()[0])
    except OSError:
        return None
    return name, fields["Pss"], fields["Private_Clean"] + fields["Private_Dirty"]


def tree_memory(root: int, samples: int = 3, interval: float = 1.0) -> dict:
    """Median PSS and USS of the tree over `samples` samples, with the
    processes of the last one."""
    pss, uss = [], []
    for n in range(samples):
        if n:
            time.sleep(interval)
        rows = [m for m in map(process_memory_kib, process_tree(root)) if m]
        pss.append(sum(r[1] for r in rows))
        uss.append(sum(r[2] for r in rows))
    return {"pss": statistics.median(pss) / 1024, "uss": statistics.median(uss) / 1024,
            "processes": [(name, p / 1024) for name, p, _ in rows]}


def bare_webkit_path() -> Path:
    return Path(os.environ.get("BREVANO_BARE_WEBKIT") or harness.binary_path().parent / "tests" / "bare_webkit")


def bare_webkit_memory(env, shared: bool) -> dict:
    args = ["--shared"] if shared else []
    proc = subprocess.Popen([str(bare_webkit_path()), *args], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    try:
        if proc.stdout.readline().strip() != "ready":
            raise RuntimeError(f"bare_webkit {' '.join(args)} ended before its pages loaded")
        time.sleep(SETTLE_S)
        return tree_memory(proc.pid)
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        proc.stdout.close()


# --------------------------------------------------------------------------
# One run of the road
# --------------------------------------------------------------------------

def first_shown_ms(app: App, mark: int, stderr_mark: int) -> tuple[float, str] | None:
    """When the page showed the first token (epoch ms), and by which line."""
    for stream, start in (("stdout", mark), ("stderr", stderr_mark)):
        for line in app.lines(stream)[start:]:
            m = PAINTED.search(line)
            if m:
                return float(m[1]), "painted"
    for line in app.lines("stdout")[mark:]:
        if SHOWN.search(line):
            return road.log_time_ms(line), "view"
    return None


class Road:
    def __init__(self, session: DesktopSession, mock, app: App, env):
        self.session, self.mock, self.app, self.env = session, mock, app, env
        self.x_env = session.env
        self.prompt_window = harness.find_windows(classname="prompt", env=self.x_env)[0]
        self.watch = road.MapWatch(self.x_env, self.prompt_window)
        self.editor = road.Editor(self.x_env, SELECTION, kind="entry")
        self.runs_done = 0

    def close(self) -> None:
        self.watch.stop()
        self.editor.close()

    def run_once(self) -> dict:
        """One whole road; answers its figures (ms)."""
        road.set_clipboard(self.x_env, road.USER_CLIPBOARD)
        self.editor.select_all()
        time.sleep(0.3)
        mark, stderr_mark = len(self.app.lines("stdout")), len(self.app.lines("stderr"))
        before = len(road.llm_requests(self.mock))

        released = road.press(self.x_env, PROMPT.keys)

        mapped = self.watch.wait("MapNotify", released, road.STEP_TIMEOUT)
        if mapped is None:
            raise RuntimeError("the prompt window was not mapped")
        request = road.llm_requests(self.mock, before + 1)[before]
        road.wait_until(lambda: len(road.prompt_runs(road.database_of(self.env))) > self.runs_done,
                        road.STEP_TIMEOUT, "the run in prompt_runs")
        self.runs_done += 1
        road.run_x(self.x_env, "xdotool", "key", "shift+Return")
        if self.watch.wait("UnmapNotify", mapped, road.STEP_TIMEOUT) is None:
            raise RuntimeError("the prompt window stayed after Shift+Enter")
        road.wait_until(lambda: harness.active_window(self.x_env) == self.editor.window, road.STEP_TIMEOUT,
                        "the focus back in the editor")
        time.sleep(0.2)  # the paste lands

        lines = self.app.lines("stdout")[mark:]
        polls = next((int(m[1]) for m in map(PAYLOAD.search, lines) if m), None)
        restored = any("[CLIPBOARD] Restored original clipboard content" in line for line in lines)
        shown = first_shown_ms(self.app, mark, stderr_mark)
        waits = None if polls is None else COPY_SETTLE_MS + POLL_MS * polls + (RESTORE_DELAY_MS if restored else 0)
        return {
            "mapped": (mapped - released) / 1e6,
            "request": (request["received_ns"] - released) / 1e6,
            "polls": polls,
            "waits": waits,
            "shown": None if shown is None else shown[0] - request["token_epoch_ms"][0],
            "shown_by": None if shown is None else shown[1],
        }


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.strip().split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=20, help="measured runs (default 20)")
    parser.add_argument("--memory-runs", type=int, default=50,
                        help="runs before the second memory figure, the measured ones included (default 50)")
    opts = parser.parse_args(argv)
    if not harness.binary_exists():
        print(f"no brevano binary at {harness.binary_path()} (build it, or set BREVANO_BIN)", file=sys.stderr)
        return 2
    total_runs = max(opts.runs + 1, opts.memory_runs)

    results, memory = [], {}
    with DesktopSession() as session, road.llm_mock.MockServer() as mock:
        road.answer_everywhere(mock, "ok", pieces=PIECES, delay_ms=TOKEN_DELAY_MS, usage=road.USAGE)
        work = Path(tempfile.mkdtemp(prefix="brevano-bench-road-", dir=session.root))
        env = road.profile_env(session, road.first_start_database(session, work), [PROMPT], mock.url)
        app = App(["--autostart"], env=env).start()
        bench = None
        try:
            try:
                for label in ("main", "prompt", "minimal-indicator"):
                    app.wait_for_line("stdout", rf"^page loaded: {label}$", timeout=road.START_TIMEOUT)
                app.wait_for_line("stdout", rf"^Registered prompt shortcut: .* for prompt: {PROMPT.id}$",
                                  timeout=road.START_TIMEOUT)
            except AssertionError as e:
                print(e, file=sys.stderr)
                return 1
            time.sleep(SETTLE_S)
            memory["brevano at rest, windows hidden"] = tree_memory(app.pid)

            bench = Road(session, mock, app, env)
            for n in range(total_runs):
                try:
                    figures = bench.run_once()
                except (AssertionError, RuntimeError) as e:
                    print(f"run {n + 1}: {e}\n{app.describe(40)}", file=sys.stderr)
                    return 1
                if 1 <= n <= opts.runs:
                    results.append(figures)
                print(f"run {n + 1}: mapped {figures['mapped']:.0f} ms, request {figures['request']:.0f} ms",
                      file=sys.stderr, flush=True)
            time.sleep(SETTLE_S)
            memory[f"brevano after {total_runs} runs"] = tree_memory(app.pid)
        finally:
            if bench:
                bench.close()
            app.stop()

        if bare_webkit_path().is_file():
            for shared, name in ((False, "bare_webkit, 3 views, 3 web processes"),
                                 (True, "bare_webkit, 3 views, 1 web process")):
                memory[name] = bare_webkit_memory(session.profile_env(), shared)
        else:
            print(f"no bare_webkit at {bare_webkit_path()} (build the target, or set BREVANO_BARE_WEBKIT)",
                  file=sys.stderr)

    print_latency(results, total_runs)
    print_memory(memory)
    return 0


def print_latency(results: list[dict], total_runs: int) -> None:
    def row(name, values, note=""):
        values = [v for v in values if v is not None]
        if not values:
            print(f"  {name:<44} {'-':>8} {'-':>8} {'-':>8}  {note}")
            return
        print(f"  {name:<44} {statistics.median(values):8.1f} {min(values):8.1f} {max(values):8.1f}  {note}")

    polls = sorted({r["polls"] for r in results if r["polls"] is not None})
    shown_by = {r["shown_by"] for r in results if r["shown_by"]}
    shown_note = ("(the page's first-token-painted line)" if shown_by == {"painted"}
                  else "(debug line 'View changed -> RESULT'; no paint line reached the output)"
                  if shown_by == {"view"} else "(mixed sources)" if shown_by else "(no line)")
    print(f"\nbench_road: {len(results)} runs measured after 1 warm-up, {total_runs} runs in all "
          f"({harness.binary_path()})")
    print(f"  {'ms':<44} {'median':>8} {'min':>8} {'max':>8}")
    row("key release -> prompt window mapped", [r["mapped"] for r in results])
    row("key release -> request at the mock", [r["request"] for r in results])
    row("prescribed waits: 50 + 10 x polls (+10)", [r["waits"] for r in results], f"(polls: {polls})")
    row("mapped, net of the prescribed waits",
        [r["mapped"] - r["waits"] for r in results if r["waits"] is not None])
    row("request, net of the prescribed waits",
        [r["request"] - r["waits"] for r in results if r["waits"] is not None])
    row("first token sent -> shown in the page", [r["shown"] for r in results], shown_note)


def print_memory(memory: dict) -> None:
    print(f"\n  {'MiB, summed over the process tree':<44} {'PSS':>8} {'USS':>8}  processes (PSS)")
    for name, m in memory.items():
        processes = ", ".join(f"{p} {v:.0f}" for p, v in m["processes"])
        print(f"  {name:<44} {m['pss']:8.0f} {m['uss']:8.0f}  {processes}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
