"""The whole road of one request on the real binary.

A zenity editor plays the user's application. Releasing a prompt's shortcut
captures its selection, the prompt window (or, in minimal mode, only the
indicator) comes up, the request reaches the loopback mock with the selection
in the prompt's template, the answer streams back, and the accepted answer is
pasted into the editor or copied; the run lands in `prompt_runs`. Failures of
the service and a cancel leave the editor, the user's clipboard and the
history as they were.

The mock (tests/mock/llm_mock.py) runs inside this process; the app reaches
all three routes through BREVANO_SERVICE_ORIGIN, BREVANO_OPENAI_ORIGIN and
BREVANO_OPENROUTER_ORIGIN, and the hosted route's credential is
BREVANO_HOSTED_KEY. Debug mode is on, so the app's and the pages' log lines
(categories "TS:...") go to standard output. Run with:

    python3 tests/e2e/session.py -- python3 -m unittest discover -s tests/e2e -p 'test_request_road.py' -v

The helpers above the test class are shared with bench_road.py.
"""

from __future__ import annotations

import json
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from contextlib import closing
from dataclasses import dataclass
from datetime import datetime
from pathlib import Path

import harness
from harness import App
from session import DesktopSession

sys.path.insert(0, str(harness.REPO / "tests" / "mock"))
import llm_mock  # noqa: E402

START_TIMEOUT = 45.0    # first WebKit start on a cold software-rendered display
STEP_TIMEOUT = 15.0     # one step of the road: a window, a request, a run
DATA_DIR = "com.dornvale.brevano"
HOSTED_KEY = "road-test-service-key"
GLOBAL_SHORTCUT = ("CommandOrControl+Alt+K", "ctrl+alt+k")
CLIPBOARD_SHORTCUT = ("CommandOrControl+Alt+J", "ctrl+alt+j")

SELECTION = "the selected words"
USER_CLIPBOARD = "what the user copied earlier"
ANSWER_PIECES = ["The ", "corrected ", "words ", "are ", "here."]
ANSWER = "".join(ANSWER_PIECES)
TOKEN_DELAY_MS = 100
USAGE = {"input": 17, "output": 3}


@dataclass(frozen=True)
class Prompt:
    id: str
    name: str
    template: str
    shortcut: str   # as stored in the library
    keys: str       # the same combination for xdotool
    minimal: bool = False
    provider: str = "openrouter"
    model: str = "openai/gpt-4o-mini"


FIX = Prompt("fix", "Fix grammar", "Correct this: {{input}}", "CommandOrControl+Alt+L", "ctrl+alt+l")
QUIET = Prompt("quiet", "Quiet fix", "Quietly correct: {{input}}", "CommandOrControl+Alt+M", "ctrl+alt+m",
               minimal=True)


# --------------------------------------------------------------------------
# X helpers
# --------------------------------------------------------------------------

def run_x(env, *argv: str) -> str:
    return subprocess.run(argv, env=env, capture_output=True, text=True, timeout=10).stdout


def press(env, keys: str) -> int:
    """Presses and releases `keys`; answers time.monotonic_ns() taken just
    before the release was sent (the shortcut acts on the release)."""
    run_x(env, "xdotool", "keydown", keys)
    released = time.monotonic_ns()
    run_x(env, "xdotool", "keyup", keys)
    return released


def set_clipboard(env, text: str) -> None:
    # xclip stays in the background as the clipboard's owner, so it must not
    # hold our pipes.
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], env=env, input=text, text=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10, check=True)


def clipboard(env) -> str:
    return run_x(env, "xclip", "-selection", "clipboard", "-o")


def wait_until(condition, timeout: float, what: str, interval: float = 0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not within {timeout:g} s")
        time.sleep(interval)


def window_origin(env, wid: int) -> tuple[int, int]:
    out = run_x(env, "xwininfo", "-id", hex(wid))
    return (int(re.search(r"Absolute upper-left X:\s+(-?\d+)", out)[1]),
            int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", out)[1]))


class MapWatch:
    """Map and unmap events of one window, from `xev`, as they happen; a map
    that lasts a single frame is seen as well as a long one."""

    def __init__(self, env, wid: int):
        self.events: list[tuple[int, str]] = []  # (time.monotonic_ns(), "MapNotify" | "UnmapNotify")
        self._cond = threading.Condition()
        self._proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-id", hex(wid), "-event", "structure"], env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()
        time.sleep(0.3)  # xev selects the window's events before the caller acts

    def _read(self) -> None:
        for line in self._proc.stdout:
            m = re.match(r"^(MapNotify|UnmapNotify) event, serial \d+, synthetic NO,", line)
            if m:
                with self._cond:
                    self.events.append((time.monotonic_ns(), m[1]))
                    self._cond.notify_all()

    def maps(self) -> list[int]:
        with self._cond:
            return [at for at, kind in self.events if kind == "MapNotify"]

    def wait(self, kind: str, after_ns: int, timeout: float) -> int | None:
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for at, seen in self.events:
                    if seen == kind and at >= after_ns:
                        return at
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    def stop(self) -> None:
        self._proc.kill()
        self._proc.wait()
        self._thread.join(timeout=5)
        self._proc.stdout.close()


class Editor:
    """A zenity editor with the focus: `--text-info --editable` (multi-line)
    or `--entry`. What it holds is read where the user would see it: on its
    standard output when OK closes it."""

    def __init__(self, env, text: str, kind: str = "text-info", title: str = "Editor"):
        self.env = env
        self.kind = kind
        self._file = None
        if kind == "text-info":
            self._file = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False)
            self._file.write(text)
            self._file.close()
            argv = ["zenity", "--text-info", "--editable", "--title", title, "--filename", self._file.name]
        else:
            argv = ["zenity", "--entry", "--title", title, "--entry-text", text]
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.window = harness.wait_for_window(name=title, timeout=20, env=env)
        self.focus()

    def focus(self) -> None:
        run_x(self.env, "xdotool", "windowactivate", "--sync", str(self.window))

    def select_all(self) -> None:
        self.focus()
        run_x(self.env, "xdotool", "key", "--clearmodifiers", "ctrl+a")

    def finish(self, timeout: float = 10.0) -> str:
        """Presses OK and answers the text zenity printed."""
        self.focus()
        if self.kind == "text-info":
            run_x(self.env, "xdotool", "key", "--clearmodifiers", "ctrl+Tab")  # out of the text, to the buttons
        run_x(self.env, "xdotool", "key", "--clearmodifiers", "Return")
        out, _ = self.proc.communicate(timeout=timeout)
        return out.removesuffix("\n") if self.kind == "entry" else out

    def close(self) -> None:
        if self.proc.returncode is None:  # not finished by OK
            self.proc.kill()
            self.proc.communicate(timeout=10)
        if self._file:
            Path(self._file.name).unlink(missing_ok=True)


# --------------------------------------------------------------------------
# The app with its library and the mock
# --------------------------------------------------------------------------

def first_start_database(session: DesktopSession, into: Path) -> Path:
    """brevano.db as a first start leaves it (schema and ledger), copied to `into`."""
    env = session.profile_env()
    app = App(["--autostart"], env=env).start()
    try:
        app.wait_for_line("stdout", r"^Prompt window created successfully", timeout=START_TIMEOUT)
    finally:
        app.stop()
    db = Path(env["XDG_DATA_HOME"]) / DATA_DIR / "brevano.db"
    sqlite3.connect(db).close()  # folds a write-ahead log into the file
    target = into / "first-start.db"
    shutil.copyfile(db, target)
    return target


def store_prompts(db: Path, prompts) -> None:
    with closing(sqlite3.connect(db)) as connection, connection:
        for order, p in enumerate(prompts):
            connection.execute(
                'INSERT INTO prompts (id, name, prompt, "order", shortcut, provider, model, show_diff, '
                "use_selected_text, minimal_mode, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, 0, 1, ?, 1, 1)",
                (p.id, p.name, p.template, order, p.shortcut, p.provider, p.model, int(p.minimal)))


def profile_env(session: DesktopSession, database: Path, prompts, mock_origin: str, extra=None) -> dict[str, str]:
    """Fresh XDG directories holding the library, debug mode on and both
    global shortcuts; every route of the app goes to `mock_origin`."""
    env = session.profile_env({
        "BREVANO_TRACE_PAGES": "1",
        "BREVANO_SERVICE_ORIGIN": mock_origin,
        "BREVANO_OPENAI_ORIGIN": mock_origin,
        "BREVANO_OPENROUTER_ORIGIN": mock_origin,
        "BREVANO_HOSTED_KEY": HOSTED_KEY,
        **(extra or {}),
    })
    data = Path(env["XDG_DATA_HOME"]) / DATA_DIR
    data.mkdir(parents=True)
    shutil.copyfile(database, data / "brevano.db")
    store_prompts(data / "brevano.db", prompts)
    (data / "settings.json").write_text(json.dumps({"DEBUG_MODE_ENABLED": True}))
    (data / "global-shortcut.json").write_text(
        json.dumps({"shortcut": GLOBAL_SHORTCUT[0], "clipboardShortcut": CLIPBOARD_SHORTCUT[0]}))
    return env


def start_app(env, prompts) -> App:
    """Started without the main window; answers once the prompt page has
    loaded and every prompt's shortcut is grabbed."""
    app = App(["--autostart"], env=env).start()
    try:
        app.wait_for_line("stdout", r"^page loaded: prompt$", timeout=START_TIMEOUT)
        app.wait_for_line("stdout", r"^page loaded: minimal-indicator$", timeout=START_TIMEOUT)
        for p in prompts:
            app.wait_for_line("stdout", rf"^Registered prompt shortcut: .* for prompt: {re.escape(p.id)}$",
                              timeout=START_TIMEOUT)
    except BaseException:
        app.stop()
        raise
    return app


def database_of(env) -> Path:
    return Path(env["XDG_DATA_HOME"]) / DATA_DIR / "brevano.db"


def prompt_runs(db: Path) -> list[dict]:
    with closing(sqlite3.connect(db)) as connection:
        connection.row_factory = sqlite3.Row
        return [dict(row) for row in connection.execute("SELECT * FROM prompt_runs ORDER BY created_at")]


def answer_everywhere(mock: llm_mock.MockServer, scenario: str, **options) -> None:
    for route in llm_mock.LLM_ROUTES:
        mock.set_scenario(route, scenario, **options)


def llm_requests(mock: llm_mock.MockServer, count: int = 0, timeout: float = STEP_TIMEOUT) -> list[dict]:
    """The exchanges on the three LLM routes; with `count`, waits until that
    many exist and have ended."""
    deadline = time.monotonic() + timeout
    while True:
        entries = [e for e in mock.log(wait=False) if e["route"] in llm_mock.LLM_ROUTES]
        if len(entries) >= count and all(e["done"] for e in entries[:count]):
            return entries
        if time.monotonic() > deadline:
            raise AssertionError(f"{count} LLM request(s) expected at the mock, saw {len(entries)}: "
                                 f"{[(e['route'], e['outcome']) for e in entries]}")
        time.sleep(0.02)


def log_time_ms(line: str) -> float:
    """Epoch milliseconds of a debug-log line ("[%Y-%m-%d %H:%M:%S.mmm] ..." in local time)."""
    stamp = re.match(r"^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\]", line)[1]
    return datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S.%f").timestamp() * 1000.0


def user_text(entry: dict) -> str:
    """The prompt text the app sent: the user message of a chat body, or the
    Responses body's input."""
    body = json.loads(entry["body_text"])
    if "messages" in body:
        return [m["content"] for m in body["messages"] if m.get("role") == "user"][-1]
    return body["input"] if isinstance(body["input"], str) else json.dumps(body["input"])


# --------------------------------------------------------------------------
# The tests
# --------------------------------------------------------------------------

PAGE_LINE = r"^\[[^\]]+\] \[TS:{}\] "


@unittest.skipUnless(harness.binary_exists(),
                     f"no brevano binary at {harness.binary_path()} (build it, or set BREVANO_BIN)")
class RequestRoadTest(unittest.TestCase):
    session: DesktopSession
    mock: llm_mock.MockServer
    database: Path

    @classmethod
    def setUpClass(cls):
        cls.session = DesktopSession().start()
        cls.addClassCleanup(cls.session.stop)
        cls.mock = llm_mock.MockServer().start()
        cls.addClassCleanup(cls.mock.stop)
        work = Path(tempfile.mkdtemp(prefix="brevano-road-"))
        cls.addClassCleanup(shutil.rmtree, work, True)
        cls.database = first_start_database(cls.session, work)

    def setUp(self):
        self.mock.reset()
        answer_everywhere(self.mock, "ok", pieces=ANSWER_PIECES, delay_ms=TOKEN_DELAY_MS, usage=USAGE)
        self.env = self.session.env

    # -- helpers ------------------------------------------------------------

    def start(self, prompts=(FIX, QUIET), origin: str | None = None) -> App:
        # One app at a time: a second one could not grab the shortcuts.
        if getattr(self, "app", None):
            self.app.stop()
        self.app_env = profile_env(self.session, self.database, prompts, origin or self.mock.url)
        app = start_app(self.app_env, prompts)
        self.addCleanup(app.stop)
        self.app = app
        return app

    def editor(self, text: str, kind: str = "text-info") -> Editor:
        # One editor at a time, so its title finds it.
        if getattr(self, "_editor", None):
            self._editor.close()
        self._editor = Editor(self.env, text, kind)
        self.addCleanup(self._editor.close)
        return self._editor

    def runs(self) -> list[dict]:
        return prompt_runs(database_of(self.app_env))

    def wait_runs(self, count: int) -> list[dict]:
        try:
            return wait_until(lambda: len(self.runs()) >= count and self.runs(), STEP_TIMEOUT,
                              f"{count} run(s) in prompt_runs")
        except AssertionError as e:
            self.fail(f"{e}\n{self.app.describe(40)}")

    def window(self, label: str) -> int:
        wids = harness.find_windows(classname=label, env=self.env)
        self.assertEqual(len(wids), 1, f"windows of {label}: {wids}")
        return wids[0]

    def wait_active(self, wid: int, timeout: float = STEP_TIMEOUT) -> None:
        try:
            wait_until(lambda: harness.active_window(self.env) == wid, timeout, f"window {wid:#x} active")
        except AssertionError as e:
            self.fail(f"{e} (active: {harness.active_window(self.env)})\n{self.app.describe(40)}")

    def wait_unmapped(self, wid: int, timeout: float = STEP_TIMEOUT) -> None:
        try:
            wait_until(lambda: not harness.is_mapped(wid, self.env), timeout, f"window {wid:#x} hidden")
        except AssertionError as e:
            self.fail(f"{e}\n{self.app.describe(40)}")

    def page_line(self, category: str, pattern: str, start: int = 0, timeout: float = STEP_TIMEOUT):
        return self.app.wait_for_line("stdout", PAGE_LINE.format(re.escape(category)) + pattern,
                                      timeout=timeout, start=start)

    def assert_hosted_run(self, run: dict, prompt: Prompt | None, input_text: str, result: str) -> None:
        """A run on the hosted route (the page's starting route) as the history keeps it."""
        self.assertEqual(run["prompt_id"], prompt.id if prompt else None)
        self.assertEqual(run["prompt_name"], prompt.name if prompt else "Quick Prompt")
        self.assertEqual(run["prompt_text"], prompt.template if prompt else "")
        self.assertEqual(run["input_text"], input_text)
        self.assertEqual(run["result_text"], result)
        self.assertEqual((run["provider"], run["model"], run["plan_type"]), ("openai", "hosted", "hosted"))
        self.assertIsNone(run["license_ref"])

    def open_with_selection(self, prompt: Prompt) -> tuple[Editor, int, dict]:
        """Editor holding SELECTION, all of it selected, the user's clipboard
        set; the prompt's shortcut released; answers the editor, the prompt
        window and the request as the mock received it."""
        editor = self.editor(SELECTION)
        set_clipboard(self.env, USER_CLIPBOARD)
        editor.select_all()
        press(self.env, prompt.keys)
        prompt_window = harness.wait_for_window(classname="prompt", timeout=STEP_TIMEOUT, env=self.env)
        self.wait_active(prompt_window)
        request = llm_requests(self.mock, 1)[0]
        return editor, prompt_window, request

    # -- visible mode ---------------------------------------------------------

    def test_the_answer_is_pasted_with_shift_enter_or_only_copied_with_enter(self):
        cases = {
            # accept keys: the editor's text afterwards
            "shift+Return": ANSWER,
            "Return": SELECTION,
        }
        for keys, editor_text in cases.items():
            with self.subTest(keys):
                self.mock.reset()
                answer_everywhere(self.mock, "ok", pieces=ANSWER_PIECES, delay_ms=TOKEN_DELAY_MS, usage=USAGE)
                started_ms = time.time() * 1000
                self.start()
                mark = len(self.app.lines("stdout"))
                editor, prompt_window, request = self.open_with_selection(FIX)

                self.assertEqual(request["route"], "hosted", "the page starts on the hosted route")
                self.assertTrue(json.loads(request["body_text"])["stream"])
                self.assertEqual(user_text(request), f"Correct this: {SELECTION}")
                self.assertEqual(request["outcome"], "completed")
                (run,) = self.wait_runs(1)
                # Streamed: the result view showed text before the mock sent the last piece.
                shown = self.page_line("VIEW", r"View changed: \S+ → RESULT$", start=mark)
                self.assertLess(log_time_ms(shown.match.string), request["token_epoch_ms"][-1])
                # The capture gave the user's clipboard back; the run has not touched it.
                self.assertEqual(clipboard(self.env), USER_CLIPBOARD)

                run_x(self.env, "xdotool", "key", keys)
                self.wait_unmapped(prompt_window)
                self.wait_active(editor.window)
                wait_until(lambda: clipboard(self.env) == ANSWER, STEP_TIMEOUT, "the answer on the clipboard")
                time.sleep(0.5)  # room for a paste that must not come
                self.assertEqual(editor.finish(), editor_text)

                self.assert_hosted_run(run, FIX, SELECTION, ANSWER)
                self.assertEqual((run["tokens_total"], run["tokens_input"], run["tokens_output"]),
                                 (USAGE["input"] + USAGE["output"], USAGE["input"], USAGE["output"]))
                # Every piece is written after its delay: the run cannot be shorter.
                self.assertGreaterEqual(run["duration_ms"], len(ANSWER_PIECES) * TOKEN_DELAY_MS)
                self.assertIsNotNone(run["ttft_ms"])
                self.assertTrue(TOKEN_DELAY_MS <= run["ttft_ms"] < run["duration_ms"], run)
                self.assertTrue(started_ms <= run["created_at"] <= time.time() * 1000, run)
                self.assertEqual(len(self.runs()), 1)
                self.app.stop()

    # -- minimal mode ---------------------------------------------------------

    def test_minimal_mode_pastes_by_itself_with_only_the_indicator_at_the_pointer(self):
        self.start()
        prompt_window = self.window("prompt")
        indicator = self.window("minimal-indicator")
        watch = MapWatch(self.env, prompt_window)
        self.addCleanup(watch.stop)
        editor = self.editor(SELECTION)
        set_clipboard(self.env, USER_CLIPBOARD)
        editor.select_all()
        run_x(self.env, "xdotool", "mousemove", "400", "300")

        press(self.env, QUIET.keys)

        harness.wait_for_window(classname="minimal-indicator", timeout=STEP_TIMEOUT, env=self.env)
        # 1 point left of the pointer, its top edge 6 points above it.
        left, top = window_origin(self.env, indicator)
        self.assertLessEqual(abs(left - 399) + abs(top - 294), 2, f"indicator at {left},{top}")
        self.assertEqual(harness.active_window(self.env), editor.window, "the indicator took the focus")
        request = llm_requests(self.mock, 1)[0]
        self.assertEqual(user_text(request), f"Quietly correct: {SELECTION}")
        (run,) = self.wait_runs(1)
        self.wait_unmapped(indicator)
        self.assertEqual(harness.active_window(self.env), editor.window)
        time.sleep(0.5)

        self.assertEqual(watch.maps(), [], "the prompt window was mapped")
        self.assertEqual(editor.finish(), ANSWER)
        self.assert_hosted_run(run, QUIET, SELECTION, ANSWER)

    def test_a_failed_minimal_run_shows_its_error_on_the_indicator_and_pastes_nothing(self):
        answer_everywhere(self.mock, "unauthorized")
        self.start()
        prompt_window = self.window("prompt")
        indicator = self.window("minimal-indicator")
        watch = MapWatch(self.env, prompt_window)
        self.addCleanup(watch.stop)
        editor = self.editor(SELECTION)
        set_clipboard(self.env, USER_CLIPBOARD)
        editor.select_all()

        press(self.env, QUIET.keys)

        harness.wait_for_window(classname="minimal-indicator", timeout=STEP_TIMEOUT, env=self.env)
        llm_requests(self.mock, 1)
        answered = time.monotonic()
        # The error state stays up two seconds, then the indicator goes.
        time.sleep(1.0)
        self.assertTrue(harness.is_mapped(indicator, self.env), "the indicator left before showing its error")
        self.wait_unmapped(indicator, timeout=5.0)
        self.assertGreater(time.monotonic() - answered, 1.5)

        time.sleep(0.5)
        self.assertEqual(watch.maps(), [], "the prompt window was mapped")
        self.assertEqual(clipboard(self.env), USER_CLIPBOARD)
        self.assertEqual(editor.finish(), SELECTION)
        self.assertEqual(self.runs(), [])

    # -- the input view -------------------------------------------------------

    def test_with_nothing_selected_a_typed_instruction_runs_with_the_clipboard_as_context(self):
        instruction = "Make it formal"
        cases = {
            # shortcut: the text sent (global: no context; clipboard shortcut: the clipboard text)
            "global": (GLOBAL_SHORTCUT[1], instruction),
            "clipboard": (CLIPBOARD_SHORTCUT[1], f"{instruction}\n\n{USER_CLIPBOARD}"),
        }
        for name, (keys, sent) in cases.items():
            with self.subTest(name):
                self.mock.reset()
                answer_everywhere(self.mock, "ok", pieces=ANSWER_PIECES, delay_ms=TOKEN_DELAY_MS, usage=USAGE)
                self.start()
                editor = self.editor("", kind="entry")
                set_clipboard(self.env, USER_CLIPBOARD)
                editor.focus()
                mark = len(self.app.lines("stdout"))

                press(self.env, keys)

                prompt_window = harness.wait_for_window(classname="prompt", timeout=STEP_TIMEOUT, env=self.env)
                self.wait_active(prompt_window)
                self.page_line("PAYLOAD", r"Expected view: INPUT", start=mark)
                time.sleep(0.3)  # the instruction field takes the focus once shown
                run_x(self.env, "xdotool", "type", "--delay", "20", instruction)
                run_x(self.env, "xdotool", "key", "ctrl+Return")

                request = llm_requests(self.mock, 1)[0]
                self.assertEqual(user_text(request), sent)
                (run,) = self.wait_runs(1)
                self.assert_hosted_run(run, None, sent, ANSWER)

                run_x(self.env, "xdotool", "key", "Escape")
                self.wait_unmapped(prompt_window)
                self.wait_active(editor.window)
                self.assertEqual(clipboard(self.env), USER_CLIPBOARD)
                self.assertEqual(editor.finish(), "")
                self.app.stop()

    # -- faults ---------------------------------------------------------------

    def test_a_failed_or_cancelled_run_leaves_editor_clipboard_and_history_alone(self):
        reset = {"after_tokens": 2, "pieces": ANSWER_PIECES, "delay_ms": TOKEN_DELAY_MS}
        # name: (scenario with its options, or None for a refused connection;
        #        the error text the page shows, or None for a cancel by Esc;
        #        the requests at the mock as (streamed, outcome))
        cases = {
            "connection refused": (None, r"^Request failed: ", []),
            "401": (("unauthorized", {}), r"^UNAUTHORIZED$", [(True, "completed")]),  # the hosted proxy's code
            # The broken stream falls back to one whole answer, which breaks too.
            "reset mid-stream": (("reset_mid_body", reset), r"^Failed to parse response: ",
                                 [(True, "reset"), (False, "reset")]),
            # The cancel reaches the waiting transfer: the connection goes.
            "stalled, cancelled with Esc": (("stall_after_headers", {}), None, [(True, "client_closed")]),
        }
        shots = Path(tempfile.mkdtemp(prefix="brevano-e2e-shots-"))
        print(f"\nscreenshots of the error states: {shots}", file=sys.stderr)
        for name, (scenario, shown, expected_requests) in cases.items():
            with self.subTest(name):
                self.mock.reset()
                if scenario:
                    answer_everywhere(self.mock, scenario[0], **scenario[1])
                origin = f"http://127.0.0.1:{self.mock.closed_port}" if scenario is None else None
                self.start(origin=origin)
                mark = len(self.app.lines("stdout"))
                editor = self.editor(SELECTION)
                set_clipboard(self.env, USER_CLIPBOARD)
                editor.select_all()

                press(self.env, FIX.keys)

                prompt_window = harness.wait_for_window(classname="prompt", timeout=STEP_TIMEOUT, env=self.env)
                self.wait_active(prompt_window)
                if shown is None:
                    wait_until(lambda: [e for e in self.mock.log(wait=False) if e["head_ns"]], STEP_TIMEOUT,
                               "the stalled answer's head")
                    time.sleep(0.5)
                else:
                    self.page_line("ERROR", r"=== Error displayed to user ===$", start=mark)
                    message = self.page_line("ERROR", r"message='(.*)", start=mark)
                    self.assertRegex(message.match[1].removesuffix("'"), shown)
                    time.sleep(0.5)  # the window's height follows the error panel
                    harness.screenshot(shots / f"{name.replace(' ', '-')}.png", prompt_window, env=self.env)
                run_x(self.env, "xdotool", "key", "Escape")
                self.wait_unmapped(prompt_window)
                self.wait_active(editor.window)

                requests = llm_requests(self.mock, len(expected_requests), timeout=5.0)
                self.assertEqual([(json.loads(e["body_text"])["stream"], e["outcome"]) for e in requests],
                                 expected_requests)
                if shown is None:
                    self.assertFalse([line for line in self.app.lines("stdout")[mark:]
                                      if "Error displayed to user" in line])
                time.sleep(0.5)  # room for a paste or a run record that must not come
                self.assertEqual(clipboard(self.env), USER_CLIPBOARD)
                self.assertEqual(editor.finish(), SELECTION)
                self.assertEqual(self.runs(), [])
                self.app.stop()

if __name__ == "__main__":
    unittest.main()
