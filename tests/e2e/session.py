#!/usr/bin/env python3
"""An isolated X11 desktop session for end-to-end tests.

It starts Xvfb on a display that Xvfb picks itself, openbox as window manager,
a private D-Bus session bus and an unlocked gnome-keyring (secrets only), all
with temporary XDG directories, so nothing reads or writes the real user's
desktop, bus, keyring or config. Everything it started is stopped at the end,
also after an exception or Ctrl-C.

Command line (exits with the command's status):

    python3 tests/e2e/session.py [--] command [args...]

From Python:

    with DesktopSession() as s:
        subprocess.run(["zenity", "--info"], env=s.env)

Every process of the session (the infrastructure, the command and whatever
they spawn, including D-Bus activated services) carries the environment
variable BREVANO_E2E_SESSION=<token>; the final sweep finds stragglers by it.
The infrastructure additionally dies with this process (parent death signal),
so even a SIGKILLed test run leaves no Xvfb behind.
"""

from __future__ import annotations

import atexit
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path

MARKER = "BREVANO_E2E_SESSION"

# Variables that would point a program at the real desktop.
_SCRUBBED = (
    "WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "AT_SPI_BUS_ADDRESS",
    "GNOME_KEYRING_CONTROL", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY",
)

_active: list["DesktopSession"] = []


class SessionError(RuntimeError):
    pass


def current() -> "DesktopSession | None":
    """The innermost running session, if any."""
    return _active[-1] if _active else None


def current_env() -> dict[str, str] | None:
    """Environment of the innermost running session, if any."""
    return dict(_active[-1].env) if _active else None


def _pdeathsig_prefix() -> list[str]:
    # setpriv is in util-linux; without it we rely on the normal stop path.
    path = shutil.which("setpriv")
    return [path, "--pdeathsig", "KILL", "--"] if path else []


def _read_line_from_fd(fd: int, timeout: float, proc: subprocess.Popen, what: str) -> str:
    """First line written to fd; fails if proc exits or nothing arrives in time."""
    deadline = time.monotonic() + timeout
    buf = b""
    while b"\n" not in buf:
        left = deadline - time.monotonic()
        if left <= 0:
            raise SessionError(f"{what}: nothing written within {timeout:.0f} s")
        ready, _, _ = select.select([fd], [], [], min(left, 0.2))
        if not ready:
            if proc.poll() is not None:
                raise SessionError(f"{what}: exited with status {proc.returncode}")
            continue
        chunk = os.read(fd, 256)
        if not chunk:
            raise SessionError(f"{what}: closed its output (status {proc.poll()})")
        buf += chunk
    return buf.split(b"\n", 1)[0].decode().strip()


def session_pids(token: str) -> set[int]:
    """Processes (other than this one) whose environment carries the session's token."""
    needle = f"{MARKER}={token}".encode()
    me = os.getpid()
    found = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == me:
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.add(int(entry))
        except OSError:
            continue
    return found


def _alive(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return False
    # The state follows the parenthesised command name, which may contain spaces.
    return stat[stat.rindex(b")") + 2:stat.rindex(b")") + 3] not in (b"Z", b"X")


class DesktopSession:
    """Xvfb + openbox + private D-Bus + unlocked keyring with temporary XDG dirs.

    Attributes once started: `env` (environment for programs in the session),
    `display` (e.g. ":3"), `root` (temporary directory, removed at stop).
    """

    def __init__(self, width: int = 1920, height: int = 1080, timeout: float = 20.0):
        self.width, self.height, self.timeout = width, height, timeout
        self.token = uuid.uuid4().hex
        self.env: dict[str, str] = {}
        self.display = ""
        self.root: Path | None = None
        self._procs: list[tuple[str, subprocess.Popen]] = []
        self._logs: list = []
        self._profiles = 0
        self._started = self._stopped = False

    # -- public -------------------------------------------------------------

    def __enter__(self) -> "DesktopSession":
        self.start()
        return self

    def __exit__(self, *exc) -> None:
        self.stop()

    def start(self) -> "DesktopSession":
        if self._started:
            raise SessionError("session already started")
        self._started = True
        # __exit__ does not run when __enter__ fails, so clean up here.
        try:
            self._make_dirs()
            self._start_xvfb()
            self._start_wm()
            self._start_dbus()
            self._start_keyring()
        except BaseException:
            self.stop()
            raise
        _active.append(self)
        return self

    def stop(self) -> None:
        """Stops every process of the session and removes its directory. Idempotent."""
        if self._stopped or not self._started:
            self._stopped = True
            return
        self._stopped = True
        if self in _active:
            _active.remove(self)
        infra = {p.pid for _, p in self._procs}
        # Programs first, while the bus and display they use are still there.
        self._terminate(session_pids(self.token) - infra, grace=3.0)
        for _, proc in reversed(self._procs):
            _stop_group(proc, grace=3.0)
        self._terminate(session_pids(self.token), grace=1.0)
        for log in self._logs:
            log.close()
        if self.root is not None:
            shutil.rmtree(self.root, ignore_errors=True)

    def profile_env(self, extra: dict[str, str] | None = None) -> dict[str, str]:
        """Session environment with fresh, empty XDG data/config/cache/runtime dirs.

        The bus and keyring stay the session's (their addresses are explicit
        variables); only what a program stores for itself starts from nothing.
        """
        self._require_running()
        self._profiles += 1
        base = self.root / "profiles" / str(self._profiles)
        env = dict(self.env)
        env.update(self._xdg_dirs(base))
        env.update(extra or {})
        return env

    def log_path(self, name: str) -> Path:
        """Log file of one piece of infrastructure: xvfb, openbox, dbus or keyring."""
        return self.root / "logs" / f"{name}.log"

    # -- setup ----------------------------------------------------------------

    def _require_running(self) -> None:
        if not self._started or self._stopped:
            raise SessionError("session is not running")

    @staticmethod
    def _xdg_dirs(base: Path) -> dict[str, str]:
        dirs = {}
        for var, name in (("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
            path = base / name
            path.mkdir(parents=True, mode=0o700)
            path.chmod(0o700)  # mkdir's mode is masked by the umask
            dirs[var] = str(path)
        return dirs

    def _make_dirs(self) -> None:
        self.root = Path(tempfile.mkdtemp(prefix="brevano-session-"))
        (self.root / "logs").mkdir()
        env = {k: v for k, v in os.environ.items() if k not in _SCRUBBED}
        env.update(self._xdg_dirs(self.root / "home"))
        env.update({
            MARKER: self.token,
            "GDK_BACKEND": "x11",
            "XDG_SESSION_TYPE": "x11",
            "NO_AT_BRIDGE": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        })
        self.env = env

    def _spawn(self, name: str, argv: list[str], stdin=subprocess.DEVNULL,
               pass_fds: tuple[int, ...] = ()) -> subprocess.Popen:
        if shutil.which(argv[0]) is None:
            raise SessionError(f"{argv[0]} is not installed")
        log = open(self.log_path(name), "wb")
        self._logs.append(log)
        # Own session: a terminal Ctrl-C must not kill the display under the
        # programs before they are stopped in order.
        proc = subprocess.Popen(_pdeathsig_prefix() + argv, env=self.env, stdin=stdin,
                                stdout=log, stderr=subprocess.STDOUT,
                                pass_fds=pass_fds, start_new_session=True)
        self._procs.append((name, proc))
        return proc

    def _fail(self, name: str, message: str) -> SessionError:
        try:
            tail = self.log_path(name).read_text(errors="replace")[-2000:]
        except OSError:
            tail = ""
        return SessionError(f"{name}: {message}\n--- {name} log ---\n{tail}")

    def _start_xvfb(self) -> None:
        read_fd, write_fd = os.pipe()
        try:
            proc = self._spawn("xvfb", [
                "Xvfb", "-displayfd", str(write_fd),
                "-screen", "0", f"{self.width}x{self.height}x24",
                "-nolisten", "tcp", "-noreset",
            ], pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
        try:
            number = _read_line_from_fd(read_fd, self.timeout, proc, "Xvfb")
        except SessionError as e:
            raise self._fail("xvfb", str(e)) from None
        finally:
            os.close(read_fd)
        if not number.isdigit():
            raise self._fail("xvfb", f"unexpected display number {number!r}")
        self.display = f":{number}"
        self.env["DISPLAY"] = self.display

    def _start_wm(self) -> None:
        proc = self._spawn("openbox", ["openbox", "--sm-disable"])
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                 env=self.env, capture_output=True, text=True).stdout
            if "window id #" in out:
                return
            if proc.poll() is not None:
                raise self._fail("openbox", f"exited with status {proc.returncode}")
            time.sleep(0.05)
        raise self._fail("openbox", "did not set _NET_SUPPORTING_WM_CHECK")

    def _start_dbus(self) -> None:
        read_fd, write_fd = os.pipe()
        bus = Path(self.env["XDG_RUNTIME_DIR"]) / "bus"
        try:
            proc = self._spawn("dbus", [
                "dbus-daemon", "--session", "--nofork", "--nopidfile",
                f"--address=unix:path={bus}", f"--print-address={write_fd}",
            ], pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
        try:
            address = _read_line_from_fd(read_fd, self.timeout, proc, "dbus-daemon")
        except SessionError as e:
            raise self._fail("dbus", str(e)) from None
        finally:
            os.close(read_fd)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_keyring(self) -> None:
        control = Path(self.env["XDG_RUNTIME_DIR"]) / "keyring"
        proc = self._spawn("keyring", [
            "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
            f"--control-directory={control}",
        ], stdin=subprocess.PIPE)
        # The empty password is one empty line: with no line at all the daemon
        # creates no login keyring, and the first store would raise a prompt.
        proc.stdin.write(b"\n")
        proc.stdin.close()
        deadline = time.monotonic() + self.timeout
        while not self._keyring_ready():
            if proc.poll() is not None:
                raise self._fail("keyring", f"exited with status {proc.returncode}")
            if time.monotonic() > deadline:
                raise self._fail("keyring", "no unlocked default collection on the bus")
            time.sleep(0.1)
        printed = self.log_path("keyring").read_text(errors="replace")
        for name, value in re.findall(r"^([A-Z_]+)=(\S+)$", printed, re.M):
            self.env[name] = value
        self.env.setdefault("GNOME_KEYRING_CONTROL", str(control))
        self._check_secret_roundtrip()

    def _gdbus(self, *args: str) -> str | None:
        r = subprocess.run(["gdbus", "call", "--session", *args],
                           env=self.env, capture_output=True, text=True, timeout=10)
        return r.stdout if r.returncode == 0 else None

    def _keyring_ready(self) -> bool:
        # Ask the bus first: a call to the unowned name would have D-Bus
        # activate a second keyring daemon that races with ours.
        owned = self._gdbus(
            "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
            "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets")
        if owned is None or "true" not in owned:
            return False
        locked = self._gdbus(
            "--dest", "org.freedesktop.secrets",
            "--object-path", "/org/freedesktop/secrets/aliases/default",
            "--method", "org.freedesktop.DBus.Properties.Get",
            "org.freedesktop.Secret.Collection", "Locked")
        return locked is not None and "false" in locked

    def _check_secret_roundtrip(self) -> None:
        # A store needs one D-Bus connection for the whole exchange, which the
        # command-line callers cannot hold; secret-tool can, when installed.
        if shutil.which("secret-tool") is None:
            return
        attrs = ["brevano-e2e", "probe"]
        run = lambda argv, data=None: subprocess.run(  # noqa: E731
            argv, env=self.env, input=data, capture_output=True, timeout=10)
        stored = run(["secret-tool", "store", "--label=probe", *attrs], b"sesame")
        looked_up = run(["secret-tool", "lookup", *attrs])
        run(["secret-tool", "clear", *attrs])
        if stored.returncode != 0 or looked_up.stdout.strip() != b"sesame":
            raise self._fail("keyring", "secret-tool could not store and read back a secret: "
                             + (stored.stderr + looked_up.stderr).decode(errors="replace"))

    # -- teardown -------------------------------------------------------------

    @staticmethod
    def _terminate(pids: set[int], grace: float) -> None:
        for sig in (signal.SIGTERM, signal.SIGKILL):
            pids = {p for p in pids if _alive(p)}
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + grace
            while pids and time.monotonic() < deadline:
                time.sleep(0.05)
                pids = {p for p in pids if _alive(p)}
            if not pids:
                return


def _stop_group(proc: subprocess.Popen, grace: float) -> None:
    """SIGTERM, then SIGKILL, to the process group that proc leads."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=grace)
            break
        except subprocess.TimeoutExpired:
            continue
    try:
        os.killpg(proc.pid, signal.SIGKILL)  # anything the leader left in its group
    except ProcessLookupError:
        pass
    proc.wait()


@atexit.register
def _stop_all() -> None:
    # A KeyboardInterrupt can skip unittest's class teardown.
    for s in reversed(list(_active)):
        s.stop()


def main(argv: list[str]) -> int:
    if argv and argv[0] == "--":
        argv = argv[1:]
    if not argv or argv[0] in ("-h", "--help"):
        print(__doc__.strip().split("\n\n")[0], file=sys.stderr)
        print("\nusage: session.py [--] command [args...]", file=sys.stderr)
        return 2

    # Signals never raise here: an exception in the middle of start() or
    # stop() is what leaves a stray Xvfb. Start-up is bounded by timeouts, so
    # a Ctrl-C during it just takes effect once it is over.
    received: list[int] = []
    proc: subprocess.Popen | None = None

    def on_signal(signum, _frame):
        received.append(signum)
        if proc is None or proc.poll() is not None:
            return
        # The command shares our process group, so a terminal Ctrl-C already
        # reached it; pass on anything else, a second Ctrl-C, and then KILL.
        if signum != signal.SIGINT or received.count(signal.SIGINT) > 1:
            try:
                proc.send_signal(signal.SIGKILL if len(received) > 2 else signum)
            except ProcessLookupError:
                pass

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_signal)
    session = DesktopSession()
    try:
        session.start()
        if received:
            return 128 + received[0]
        try:
            proc = subprocess.Popen(argv, env=session.env)
        except OSError as e:
            print(f"session.py: cannot run {argv[0]}: {e}", file=sys.stderr)
            return 127
        rc = proc.wait()
        return 128 - rc if rc < 0 else rc
    except SessionError as e:
        print(f"session.py: {e}", file=sys.stderr)
        return 125
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
