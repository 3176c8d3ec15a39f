"""The desktop session launcher and the window helpers, checked with stock
programs (sleep, gdbus, zenity) so they can be trusted before the app is."""

from __future__ import annotations

import os
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

import harness
import session
from session import DesktopSession

SESSION_PY = Path(__file__).with_name("session.py")


def live_pids(token: str) -> set[int]:
    return {pid for pid in session.session_pids(token) if session._alive(pid)}


def has_owner(env: dict[str, str], name: str) -> bool:
    out = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
         "--object-path", "/org/freedesktop/DBus", "--method",
         "org.freedesktop.DBus.NameHasOwner", name],
        env=env, capture_output=True, text=True, timeout=10).stdout
    return "true" in out


class SessionTest(unittest.TestCase):
    def test_concurrent_sessions_are_isolated_and_complete(self):
        with DesktopSession() as a, DesktopSession() as b:
            self.assertNotEqual(a.display, b.display)
            self.assertNotEqual(a.env["DBUS_SESSION_BUS_ADDRESS"], b.env["DBUS_SESSION_BUS_ADDRESS"])
            for s in (a, b):
                with self.subTest(display=s.display):
                    wm = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=s.env,
                                        capture_output=True, text=True).stdout
                    self.assertIn("window id #", wm)
                    self.assertTrue(has_owner(s.env, "org.freedesktop.secrets"))
                    self.assertTrue(s._keyring_ready(), "default keyring collection is locked")
                    self.assertTrue(Path(s.env["GNOME_KEYRING_CONTROL"]).is_dir())
                    for var in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
                        self.assertTrue(Path(s.env[var]).is_relative_to(s.root), var)
                        self.assertEqual(stat.S_IMODE(os.stat(s.env[var]).st_mode), 0o700, var)
                    for var, value in (("GDK_BACKEND", "x11"), ("NO_AT_BRIDGE", "1"),
                                       ("LIBGL_ALWAYS_SOFTWARE", "1"),
                                       ("WEBKIT_DISABLE_DMABUF_RENDERER", "1")):
                        self.assertEqual(s.env.get(var), value)
            profile = a.profile_env({"EXTRA": "1"})
            self.assertEqual(profile["EXTRA"], "1")
            self.assertNotEqual(profile["XDG_DATA_HOME"], a.env["XDG_DATA_HOME"])
            self.assertEqual(os.listdir(profile["XDG_CONFIG_HOME"]), [])
            self.assertEqual(profile["DBUS_SESSION_BUS_ADDRESS"], a.env["DBUS_SESSION_BUS_ADDRESS"])
        self.assertIsNone(session.current())

    def test_stop_ends_every_process_the_session_started(self):
        s = DesktopSession().start()
        try:
            infra = [p.pid for _, p in s._procs]
            # A detached straggler, and a service D-Bus starts on demand.
            straggler = subprocess.Popen(["setsid", "sleep", "300"], env=s.env)
            self.addCleanup(straggler.wait)
            subprocess.run(["gdbus", "call", "--session", "--dest", "ca.desrt.dconf",
                            "--object-path", "/ca/desrt/dconf/Writer/user",
                            "--method", "org.freedesktop.DBus.Peer.Ping"],
                           env=s.env, capture_output=True, timeout=10)
            time.sleep(0.3)
            self.assertIn(straggler.pid, live_pids(s.token))
            self.assertGreater(len(live_pids(s.token) - set(infra) - {straggler.pid}), 0,
                               "the D-Bus activated service is not in the session")
        finally:
            s.stop()
        self.assertEqual(live_pids(s.token), set())
        self.assertFalse(any(session._alive(p) for p in infra))
        self.assertFalse(s.root.exists())
        display = s.display.lstrip(":")
        self.assertFalse(Path(f"/tmp/.X11-unix/X{display}").exists())

    def test_failed_start_leaves_nothing_behind(self):
        s = DesktopSession()
        with mock.patch.object(s, "_start_dbus", side_effect=session.SessionError("no bus")):
            with self.assertRaises(session.SessionError):
                s.start()
        self.assertEqual([name for name, _ in s._procs], ["xvfb", "openbox"])
        self.assertFalse(any(session._alive(p.pid) for _, p in s._procs))
        self.assertFalse(s.root.exists())

    def test_command_line_passes_exit_status_and_cleans_up_on_sigterm(self):
        env = dict(os.environ, PYTHONUNBUFFERED="1")
        for command, status in ((["sh", "-c", "exit 7"], 7), (["sh", "-c", "kill -TERM $$"], 128 + 15),
                                (["no-such-command-here"], 127)):
            with self.subTest(command=command):
                r = subprocess.run([sys.executable, str(SESSION_PY), "--", *command],
                                   env=env, capture_output=True, timeout=60)
                self.assertEqual(r.returncode, status, r.stderr.decode())

        with tempfile.TemporaryDirectory() as tmp:
            out = Path(tmp) / "env"
            proc = subprocess.Popen([sys.executable, str(SESSION_PY), "--", "sh", "-c",
                                     f'env > {out}.part && mv {out}.part {out} && sleep 300'])
            deadline = time.monotonic() + 30
            while not out.exists() and time.monotonic() < deadline:
                time.sleep(0.05)
            token = dict(line.split("=", 1) for line in out.read_text().splitlines()
                         if "=" in line)[session.MARKER]
            self.assertGreaterEqual(len(live_pids(token)), 5)  # infrastructure, sh, sleep
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=30), 128 + signal.SIGTERM)
            self.assertEqual(live_pids(token), set())


class WindowHelpersTest(unittest.TestCase):
    """zenity stands in for an app whose windows carry the WM_CLASS the app uses."""

    @classmethod
    def setUpClass(cls):
        cls.session = DesktopSession().start()
        cls.addClassCleanup(cls.session.stop)

    def zenity(self, instance: str, title: str) -> subprocess.Popen:
        proc = subprocess.Popen(["zenity", "--entry", "--title", title, "--name", instance,
                                 "--class", "Brevano"], env=self.session.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (proc.kill(), proc.wait()))
        return proc

    def test_find_wait_close_and_screenshot(self):
        dialog = self.zenity("main", "Brevano")
        wid = harness.wait_for_window(classname="main", mapped=True, timeout=15)
        # Exact matches only, and never GTK's hidden leader window that has the same class.
        self.assertEqual(harness.find_windows(classname="main"), [wid])
        self.assertEqual(harness.find_windows(classname="main", name="Brevano", wm_class="Brevano",
                                              only_visible=True), [wid])
        for query in ({"classname": "mai"}, {"classname": "MAIN"}, {"classname": "main", "name": "Brev"},
                      {"wm_class": "brevano"}):
            with self.subTest(query=query):
                self.assertEqual(harness.find_windows(**query), [])
        self.assertTrue(harness.is_mapped(wid))
        self.assertEqual(harness.window_pid(wid), dialog.pid)
        deadline = time.monotonic() + 5  # the WM focuses a new window just after mapping it
        while harness.active_window() != wid and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(harness.active_window(), wid)

        with tempfile.TemporaryDirectory() as tmp:
            for target in (wid, None):
                shot = harness.screenshot(Path(tmp) / f"{target}.png", target)
                self.assertGreater(shot.stat().st_size, 100)

        harness.close_window(wid)
        self.assertEqual(dialog.wait(timeout=10), 1, "zenity did not get a close request")
        self.assertFalse(harness.is_mapped(wid))
        self.assertEqual(harness.find_windows(classname="main"), [])

    def test_mapped_within_sees_a_window_that_appears_later(self):
        self.assertIsNone(harness.mapped_within(0.3, classname="late"))
        timer = subprocess.Popen(["sh", "-c", "sleep 0.5; exec zenity --info --text late --name late"],
                                 env=self.session.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (timer.kill(), timer.wait()))
        self.assertIsNotNone(harness.mapped_within(10, classname="late"))


if __name__ == "__main__":
    unittest.main()
