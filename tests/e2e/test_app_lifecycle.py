"""Start-up, single instance and window lifecycle of the real binary on an X desktop.

One desktop session per class; every test gets fresh XDG directories, so no
test sees what another one stored. Run with:

    python3 -m unittest discover -s tests/e2e -p 'test_*.py' -v
"""

from __future__ import annotations

import re
import sys
import tempfile
import time
import unittest
from pathlib import Path

import harness
from harness import App
from session import DesktopSession

PAGES = ("main", "prompt", "minimal-indicator")
POLICY_VIOLATION = re.compile(r"Content Security Policy|Refused to")
PAGE_TIMEOUT = 45.0      # first WebKit start on a cold software-rendered display
WINDOW_TIMEOUT = 15.0
SECOND_INSTANCE_TIMEOUT = 5.0


@unittest.skipUnless(harness.binary_exists(),
                     f"no brevano binary at {harness.binary_path()} (build it, or set BREVANO_BIN)")
class AppLifecycleTest(unittest.TestCase):
    session: DesktopSession

    @classmethod
    def setUpClass(cls):
        cls.session = DesktopSession().start()
        cls.addClassCleanup(cls.session.stop)

    def setUp(self):
        self.env = self.session.profile_env({"BREVANO_TRACE_PAGES": "1"})

    # -- helpers ------------------------------------------------------------

    def launch(self, *args: str) -> App:
        app = App(args, env=self.env).start()
        self.addCleanup(app.stop)
        return app

    def wait_for_pages(self, app: App, timeout: float = PAGE_TIMEOUT) -> None:
        for label in PAGES:
            app.wait_for_line("stdout", rf"page loaded: {re.escape(label)}\s*$", timeout=timeout)

    def second_launch(self, *args: str) -> None:
        started = time.monotonic()
        try:
            rc = harness.run_second_instance(args, env=self.env, timeout=SECOND_INSTANCE_TIMEOUT)
        except TimeoutError as e:
            self.fail(f"second launch {list(args)} did not exit: {e}")
        self.assertEqual(rc, 0, f"second launch {list(args)} exited with {rc} "
                                f"after {time.monotonic() - started:.1f} s (output above)")

    def assert_main_mapped_by(self, app: App) -> int:
        wid = harness.wait_for_window(classname="main", mapped=True, timeout=WINDOW_TIMEOUT)
        self.assertEqual(harness.window_pid(wid), app.pid,
                         "the mapped main window does not belong to the first process")
        return wid

    def assert_keeps_running(self, app: App, seconds: float) -> None:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.assertTrue(app.is_running(), f"the app exited\n{app.describe()}")
            time.sleep(0.05)

    def stop_and_check_policy(self, app: App) -> None:
        """Stops the app, then fails on any content-security-policy violation it reported."""
        app.stop()
        hits = [f"{stream}: {line}" for stream in harness.STREAMS
                for line in app.lines(stream) if POLICY_VIOLATION.search(line)]
        self.assertEqual(hits, [], "the pages reported policy violations")

    # -- tests --------------------------------------------------------------

    def test_plain_start_shows_main_window_and_loads_all_pages(self):
        app = self.launch()
        self.wait_for_pages(app)
        main = harness.wait_for_window(classname="main", mapped=True, timeout=WINDOW_TIMEOUT)
        self.assertEqual(harness.find_windows(classname="main", name="Brevano", only_visible=True),
                         [main], "the main window is not titled Brevano")
        self.assertEqual(harness.window_pid(main), app.pid)
        for label in ("prompt", "minimal-indicator"):
            with self.subTest(window=label):
                harness.wait_for_window(classname=label, mapped=False, timeout=WINDOW_TIMEOUT)

        shot = Path(tempfile.mkdtemp(prefix="brevano-e2e-shots-")) / "main-window.png"
        harness.screenshot(shot, main)
        print(f"\nscreenshot of the main window: {shot}", file=sys.stderr)

        self.assertTrue(app.is_running(), app.describe())
        self.stop_and_check_policy(app)

    def test_autostart_loads_pages_but_never_maps_main(self):
        app = self.launch("--autostart")
        loaded = [re.compile(rf"page loaded: {re.escape(p)}\s*$") for p in PAGES]
        deadline = time.monotonic() + PAGE_TIMEOUT
        # Watch from the first moment: a main window that flashes up and hides
        # again is as wrong as one that stays.
        while time.monotonic() < deadline and app.is_running():
            self.assertIsNone(harness.mapped_within(0, classname="main"),
                              "main was mapped while the pages were loading")
            lines = app.lines("stdout")
            if all(any(r.search(line) for line in lines) for r in loaded):
                break
            time.sleep(0.02)
        self.wait_for_pages(app, timeout=0.5)  # names the missing page, if any
        self.assertIsNone(harness.mapped_within(2.0, wm_class="Brevano"),
                          "a window was mapped after an autostart launch")
        self.assertTrue(app.is_running(), app.describe())
        self.stop_and_check_policy(app)

    def test_second_launch_hands_over_to_the_running_instance(self):
        first = self.launch("--autostart")
        self.wait_for_pages(first)
        self.assertIsNone(harness.mapped_within(1.0, wm_class="Brevano"),
                          "a window was mapped after an autostart launch")

        self.second_launch("--autostart")
        self.assertIsNone(harness.mapped_within(2.0, wm_class="Brevano"),
                          "a second --autostart launch mapped a window")

        self.second_launch()
        self.assert_main_mapped_by(first)
        self.assertTrue(first.is_running(), first.describe())
        self.stop_and_check_policy(first)

    def test_closing_main_window_hides_it_and_keeps_running(self):
        app = self.launch()
        self.wait_for_pages(app)
        main = self.assert_main_mapped_by(app)

        harness.close_window(main)
        deadline = time.monotonic() + WINDOW_TIMEOUT
        while harness.is_mapped(main) and time.monotonic() < deadline:
            self.assertTrue(app.is_running(), f"the app exited on close\n{app.describe()}")
            time.sleep(0.05)
        self.assert_keeps_running(app, 1.0)
        harness.wait_for_window(classname="main", mapped=False, timeout=0.5)  # hidden, not destroyed

        self.second_launch()
        self.assert_main_mapped_by(app)
        self.stop_and_check_policy(app)


if __name__ == "__main__":
    unittest.main()
