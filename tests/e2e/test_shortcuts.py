"""Global shortcuts of the real binary: what global-shortcut.json holds at
start-up is grabbed on the X server, and releasing it starts the prompt
opening; a combination another client holds is reported, not fatal.

The trigger is observed through the debug log (DEBUG_MODE_ENABLED), whose
SHORTCUT lines go to standard output. Run with:

    python3 tests/e2e/session.py -- python3 -m unittest discover -s tests/e2e -p 'test_shortcuts.py' -v
"""

from __future__ import annotations

import json
import re
import subprocess
import time
import unittest
from pathlib import Path

import harness
from harness import App
from session import DesktopSession

START_TIMEOUT = 45.0
TRIGGER = re.compile(r"^\[[^\]]+\] \[SHORTCUT\] (Global (?:clipboard )?shortcut triggered.*)$")


@unittest.skipUnless(harness.binary_exists(),
                     f"no brevano binary at {harness.binary_path()} (build it, or set BREVANO_BIN)")
class GlobalShortcutTest(unittest.TestCase):
    session: DesktopSession

    @classmethod
    def setUpClass(cls):
        cls.session = DesktopSession().start()
        cls.addClassCleanup(cls.session.stop)

    def start(self, store: dict, *args: str) -> App:
        env = self.session.profile_env()
        data = Path(env["XDG_DATA_HOME"]) / "com.dornvale.brevano"
        data.mkdir(parents=True)
        (data / "settings.json").write_text(json.dumps({"DEBUG_MODE_ENABLED": True}))
        (data / "global-shortcut.json").write_text(json.dumps(store))
        app = App(args, env=env).start()
        self.addCleanup(app.stop)
        return app

    def xdotool(self, *args: str) -> None:
        subprocess.run(["xdotool", *args], env=self.session.env, check=True, timeout=10)

    @staticmethod
    def triggers(app: App) -> list[str]:
        return [m[1] for m in map(TRIGGER.match, app.lines("stdout")) if m]

    def test_a_stored_shortcut_starts_the_prompt_opening_once_per_release(self):
        app = self.start({"shortcut": "CommandOrControl+Alt+K", "clipboardShortcut": "CommandOrControl+Alt+J"})
        app.wait_for_line("stdout", r"^Registered global shortcut: CommandOrControl\+Alt\+K$", timeout=START_TIMEOUT)
        app.wait_for_line("stdout", r"^Registered global clipboard shortcut: CommandOrControl\+Alt\+J$")
        # The start shows the main window; its focus refresh registers the
        # shortcuts again with handlers that log their trigger.
        app.wait_for_line("stdout", r"^Refreshed all shortcuts on app focus$", timeout=START_TIMEOUT)

        self.xdotool("keydown", "ctrl+alt+k")
        time.sleep(1.0)  # held: the key repeats, nothing happens yet
        self.assertEqual(self.triggers(app), [], app.describe())
        self.xdotool("keyup", "ctrl+alt+k")
        app.wait_for_line("stdout", TRIGGER.pattern, timeout=10)

        self.xdotool("key", "ctrl+alt+j")
        app.wait_for_line("stdout", r"\[SHORTCUT\] Global clipboard shortcut triggered", timeout=10)
        time.sleep(0.5)
        self.assertEqual(self.triggers(app), [
            "Global shortcut triggered (refresh): CommandOrControl+Alt+K",
            "Global clipboard shortcut triggered (refresh): CommandOrControl+Alt+J",
        ], app.describe())
        self.assertTrue(app.is_running(), app.describe())

    def test_a_combination_the_window_manager_holds_is_reported_and_the_start_goes_on(self):
        # openbox binds Alt+F4 (close window) on the root window.
        app = self.start({"shortcut": "Alt+F4"}, "--autostart")
        app.wait_for_line(
            "stderr",
            r'^Failed to register global shortcut: The shortcut "Alt\+F4" is already taken by another application$',
            timeout=START_TIMEOUT)
        app.wait_for_line("stdout", r"^Prompt window created successfully", timeout=START_TIMEOUT)
        self.assertFalse([line for line in app.lines("stdout") if line.startswith("Registered global shortcut")])
        self.assertTrue(app.is_running(), app.describe())


if __name__ == "__main__":
    unittest.main()
