"""The debug log at start-up: debug mode left on adds a header to the kept log.

Run with:

    python3 tests/e2e/session.py -- python3 -m unittest discover -s tests/e2e -p 'test_debug_log.py' -v
"""

from __future__ import annotations

import json
import re
import stat
import unittest
from pathlib import Path

import harness
from harness import App
from session import DesktopSession

START_TIMEOUT = 30.0
LINE = re.compile(r"^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[DEBUG\] Debug mode enabled - system info logged$")


@unittest.skipUnless(harness.binary_exists(),
                     f"no brevano binary at {harness.binary_path()} (build it, or set BREVANO_BIN)")
class DebugLogAtStartTest(unittest.TestCase):
    session: DesktopSession

    @classmethod
    def setUpClass(cls):
        cls.session = DesktopSession().start()
        cls.addClassCleanup(cls.session.stop)

    def start_with_settings(self, settings: dict, earlier_log: str | None) -> tuple[App, Path]:
        env = self.session.profile_env()
        data = Path(env["XDG_DATA_HOME"]) / "com.dornvale.brevano"
        data.mkdir(parents=True)
        (data / "settings.json").write_text(json.dumps(settings))
        log = data / "debug.log"
        if earlier_log is not None:
            log.write_text(earlier_log)
        app = App(["--autostart"], env=env).start()
        self.addCleanup(app.stop)
        app.wait_for_line("stdout", r"^Prompt window created successfully", timeout=START_TIMEOUT)
        app.stop()
        return app, log

    def test_setting_on_appends_a_header_to_the_kept_log(self):
        app, log = self.start_with_settings({"DEBUG_MODE_ENABLED": True, "SHOW_DIFF": True}, "earlier session\n")
        self.assertTrue([line for line in app.lines("stdout") if LINE.match(line)], app.describe())
        text = log.read_text()
        self.assertTrue(text.startswith("earlier session\n"), text[:200])
        self.assertEqual(text.count(" DEBUG SESSION STARTED: "), 1, text)
        for expected in ("\nPlatform: linux\n", "\nSHOW_DIFF: true\nDEBUG_MODE_ENABLED: true\n",
                         f"\nExecutable: {harness.binary_path().resolve()}\n",
                         "\n=== CONFIGURED PROMPTS ===\n  No prompts configured\n"):
            self.assertIn(expected, text)

    def test_setting_off_writes_nothing(self):
        app, log = self.start_with_settings({"DEBUG_MODE_ENABLED": False}, None)
        self.assertFalse(log.exists())
        self.assertFalse([line for line in app.lines("stdout") if "[DEBUG]" in line], app.describe())

    def test_a_new_log_is_private(self):
        _, log = self.start_with_settings({"DEBUG_MODE_ENABLED": True}, None)
        self.assertEqual(stat.S_IMODE(log.stat().st_mode), 0o600)


if __name__ == "__main__":
    unittest.main()
