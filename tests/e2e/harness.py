"""Helpers for end-to-end tests: run the brevano binary and look at its windows.

Everything here works inside a `session.DesktopSession`. Functions that talk
to X take an optional `env`; without it they use the innermost running
session, or this process's own environment when that has a DISPLAY (e.g. a
test run started through scripts/with-session).

Windows are identified by X window id (int) and matched on WM_CLASS: the app
names its windows' instance after the page label ("main", "prompt",
"minimal-indicator") and their class "Brevano".
"""

from __future__ import annotations

import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import NamedTuple

import session as _session

REPO = Path(__file__).resolve().parents[2]
STREAMS = ("stdout", "stderr")


def binary_path() -> Path:
    return Path(os.environ.get("BREVANO_BIN") or REPO / "build" / "brevano")


def binary_exists() -> bool:
    path = binary_path()
    return path.is_file() and os.access(path, os.X_OK)


def _env(env: dict[str, str] | None) -> dict[str, str]:
    if env is not None:
        return env
    env = _session.current_env()
    if env is not None:
        return env
    if os.environ.get("DISPLAY"):
        return dict(os.environ)
    raise RuntimeError("no desktop session is running and DISPLAY is not set")


# --------------------------------------------------------------------------
# The application process
# --------------------------------------------------------------------------

class LineMatch(NamedTuple):
    match: re.Match
    index: int   # position in app.lines(stream): pass index + 1 as `start` to look further on
    time: float  # time.monotonic() when the line was read


class App:
    """One brevano process with its stdout and stderr captured line by line.

    Output is kept in memory for `wait_for_line` and written to
    `<dir>/stdout.log` and `<dir>/stderr.log` as it arrives.
    """

    def __init__(self, args=(), env: dict[str, str] | None = None, binary: Path | None = None):
        self.argv = [str(binary or binary_path()), *args]
        self.env = _env(env)
        self.proc: subprocess.Popen | None = None
        self.dir: Path | None = None
        self.started_at = 0.0
        self._lines: dict[str, list[tuple[float, str]]] = {s: [] for s in STREAMS}
        self._closed = {s: False for s in STREAMS}
        self._cond = threading.Condition()
        self._readers: list[threading.Thread] = []

    def __enter__(self) -> "App":
        return self if self.proc else self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def start(self) -> "App":
        if self.proc is not None:
            raise RuntimeError("App.start() called twice")
        running = _session.current()
        self.dir = Path(tempfile.mkdtemp(prefix="app-", dir=running.root if running else None))
        self.started_at = time.monotonic()
        # Own process group, so stop() also ends the web processes it spawns.
        self.proc = subprocess.Popen(self.argv, env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     start_new_session=True)
        for name in STREAMS:
            t = threading.Thread(target=self._read, args=(name, getattr(self.proc, name)),
                                 daemon=True, name=f"brevano-{name}")
            t.start()
            self._readers.append(t)
        return self

    def _read(self, name: str, pipe) -> None:
        with open(self.dir / f"{name}.log", "w", encoding="utf-8", buffering=1) as log:
            for raw in iter(pipe.readline, b""):
                text = raw.decode("utf-8", "replace").rstrip("\r\n")
                log.write(text + "\n")
                with self._cond:
                    self._lines[name].append((time.monotonic(), text))
                    self._cond.notify_all()
        pipe.close()
        with self._cond:
            self._closed[name] = True
            self._cond.notify_all()

    @property
    def pid(self) -> int:
        return self.proc.pid

    @property
    def returncode(self) -> int | None:
        """Exit status once the process has ended, else None."""
        return self.proc.poll() if self.proc else None

    def is_running(self) -> bool:
        return self.proc is not None and self.proc.poll() is None

    def lines(self, stream: str) -> list[str]:
        with self._cond:
            return [text for _, text in self._lines[stream]]

    def wait_for_line(self, stream: str, pattern, timeout: float = 30.0, start: int = 0) -> LineMatch:
        """First line of `stream` at index >= start that matches `pattern` (re.search).

        Fails with AssertionError (showing the recent output) on timeout or
        when the stream ends without a match.
        """
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        index = start
        with self._cond:
            while True:
                lines = self._lines[stream]
                while index < len(lines):
                    found = regex.search(lines[index][1])
                    if found:
                        return LineMatch(found, index, lines[index][0])
                    index += 1
                left = deadline - time.monotonic()
                if self._closed[stream] or left <= 0:
                    why = "the stream ended" if self._closed[stream] else f"{timeout:g} s passed"
                    raise AssertionError(
                        f"no {stream} line matching {regex.pattern!r}: {why}\n{self.describe()}")
                self._cond.wait(left)

    def stop(self, timeout: float = 5.0) -> int | None:
        """SIGTERM, then SIGKILL after `timeout`; returns the exit status."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        for t in self._readers:
            t.join(timeout=5)
        return self.proc.returncode

    def describe(self, tail: int = 25) -> str:
        """Status and the last lines of both streams, for failure messages."""
        parts = [f"{' '.join(self.argv)} (pid {self.pid}, "
                 f"{'running' if self.is_running() else f'exit status {self.returncode}'}); "
                 f"logs in {self.dir}"]
        for name in STREAMS:
            lines = self.lines(name)
            parts.append(f"--- {name} (last {min(tail, len(lines))} of {len(lines)} lines) ---")
            parts.extend(lines[-tail:])
        return "\n".join(parts)


def run_second_instance(args=(), env: dict[str, str] | None = None, timeout: float = 10.0,
                        binary: Path | None = None) -> int:
    """Runs the binary to completion and returns its exit status.

    Output goes to files rather than pipes, so a child that outlives it cannot
    make this wait. On a non-zero status the output is printed to stderr; on
    timeout the process group is killed and TimeoutError is raised.
    """
    argv = [str(binary or binary_path()), *args]
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(argv, env=_env(env), stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, start_new_session=True)

        def output() -> str:
            text = []
            for name, f in (("stdout", out), ("stderr", err)):
                f.seek(0)
                text.append(f"--- {name} ---\n" + f.read().decode("utf-8", "replace")[-4000:])
            return "\n".join(text)

        try:
            rc = proc.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            raise TimeoutError(f"{' '.join(argv)} still running after {timeout:g} s\n{output()}") from None
        if rc != 0:
            print(f"{' '.join(argv)} exited with status {rc}\n{output()}", file=sys.stderr)
        return rc


# --------------------------------------------------------------------------
# Windows
# --------------------------------------------------------------------------

@dataclass(frozen=True)
class Window:
    wid: int
    name: str | None
    instance: str | None   # WM_CLASS res_name
    wm_class: str | None   # WM_CLASS res_class


_TREE_LINE = re.compile(
    r"^\s*(0x[0-9a-fA-F]+) (?P<name>.*): \((?P<cls>.*)\)\s+\d+x\d+[+-]\d+[+-]\d+\s+[+-]\d+[+-]\d+\s*$")
_CLASS = re.compile(r'^"(.*?)" (?:"(.*)"|\(none\))$')


def _x(argv: list[str], env) -> subprocess.CompletedProcess:
    return subprocess.run(argv, env=_env(env), capture_output=True, text=True, timeout=10)


def list_windows(env=None) -> list[Window]:
    """All windows of the display (any depth), from `xwininfo -root -tree`."""
    out = _x(["xwininfo", "-root", "-tree"], env).stdout
    windows = []
    for line in out.splitlines():
        m = _TREE_LINE.match(line)
        if not m:
            continue
        name = m["name"]
        name = name[1:-1] if name.startswith('"') and name.endswith('"') else None
        c = _CLASS.match(m["cls"])
        windows.append(Window(int(m[1], 16), name, c[1] if c else None, c[2] if c else None))
    return windows


def _is_client_leader(wid: int, env) -> bool:
    # GTK keeps a hidden group-leader window with a copy of the WM_CLASS; it
    # names itself as WM_CLIENT_LEADER, real toplevels name the leader.
    out = _x(["xprop", "-id", hex(wid), "WM_CLIENT_LEADER"], env).stdout
    m = re.search(r"window id # (0x[0-9a-fA-F]+)", out)
    return bool(m) and int(m[1], 16) == wid


def find_windows(classname: str | None = None, name: str | None = None,
                 wm_class: str | None = None, only_visible: bool = False, env=None) -> list[int]:
    """Ids of toplevel client windows whose WM_CLASS instance (`classname`),
    title (`name`) and WM_CLASS class (`wm_class`) equal the given values."""
    env = _env(env)
    found = []
    for w in list_windows(env):
        if (w.instance is None  # frames and other WM furniture
                or (classname is not None and w.instance != classname)
                or (name is not None and w.name != name)
                or (wm_class is not None and w.wm_class != wm_class)):
            continue
        if _is_client_leader(w.wid, env) or (only_visible and not is_mapped(w.wid, env)):
            continue
        found.append(w.wid)
    return found


def is_mapped(wid: int, env=None) -> bool:
    """Whether the window is viewable (mapped, and so are its ancestors)."""
    out = _x(["xwininfo", "-id", hex(wid)], env).stdout
    return "Map State: IsViewable" in out


def wait_for_window(classname: str | None = None, name: str | None = None,
                    wm_class: str | None = None, mapped: bool = True,
                    timeout: float = 20.0, env=None) -> int:
    """Waits until a matching window is mapped (mapped=True), or until matching
    windows exist and none of them is mapped (mapped=False); returns its id."""
    env = _env(env)
    deadline = time.monotonic() + timeout
    while True:
        wids = find_windows(classname, name, wm_class, env=env)
        viewable = [w for w in wids if is_mapped(w, env)]
        if mapped and viewable:
            return viewable[0]
        if not mapped and wids and not viewable:
            return wids[0]
        if time.monotonic() > deadline:
            state = ", ".join(f"{hex(w)} {'mapped' if w in viewable else 'unmapped'}"
                              for w in wids) or "none"
            raise AssertionError(
                f"no {'mapped' if mapped else 'unmapped'} window with instance={classname!r} "
                f"name={name!r} class={wm_class!r} within {timeout:g} s (matching windows: {state})")
        time.sleep(0.1)


def mapped_within(seconds: float, classname: str | None = None, name: str | None = None,
                  wm_class: str | None = None, env=None) -> int | None:
    """Watches for `seconds` and returns the first matching window seen mapped,
    or None if none was. For checking that something does NOT show up."""
    env = _env(env)
    deadline = time.monotonic() + seconds
    while True:
        visible = find_windows(classname, name, wm_class, only_visible=True, env=env)
        if visible:
            return visible[0]
        if time.monotonic() > deadline:
            return None
        time.sleep(0.05)


def window_pid(wid: int, env=None) -> int | None:
    """_NET_WM_PID of the window, if set."""
    m = re.search(r"= (\d+)", _x(["xprop", "-id", hex(wid), "_NET_WM_PID"], env).stdout)
    return int(m[1]) if m else None


def active_window(env=None) -> int | None:
    r = _x(["xdotool", "getactivewindow"], env)
    return int(r.stdout) if r.returncode == 0 and r.stdout.strip().isdigit() else None


def close_window(wid: int, env=None) -> None:
    """Asks the window manager to close the window, as its close button does
    (the app receives WM_DELETE_WINDOW; nothing is destroyed by force)."""
    r = _x(["wmctrl", "-i", "-c", hex(wid)], env)
    if r.returncode != 0:
        raise RuntimeError(f"wmctrl -c {hex(wid)} failed: {r.stderr.strip()}")


def screenshot(path, wid: int | None = None, env=None) -> Path:
    """Saves the whole screen, or one window, as an image (format from the suffix)."""
    path = Path(path)
    r = _x(["import", "-window", "root" if wid is None else hex(wid), str(path)], env)
    if r.returncode != 0:
        raise RuntimeError(f"import failed: {r.stderr.strip()}")
    return path
