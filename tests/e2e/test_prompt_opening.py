"""The road from a global shortcut to the prompt window, on the real binary.

A zenity entry plays the user's application. Releasing the global shortcut
copies its selection by a simulated Control+C, gives the user's clipboard
back, and shows the prompt window with the focus. What the opening decided
is read from the debug log (DEBUG_MODE_ENABLED), whose lines go to standard
output. Run with:

    python3 tests/e2e/session.py -- python3 -m unittest discover -s tests/e2e -p 'test_prompt_opening.py' -v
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
USER_CLIPBOARD = "what the user copied earlier"
SELECTION = "the selected words"
PAYLOAD = r"\[PAYLOAD\] Final payload: prompt_id='', source='manual', content_length={}, clipboard_changed={},"


@unittest.skipUnless(harness.binary_exists(),
                     f"no brevano binary at {harness.binary_path()} (build it, or set BREVANO_BIN)")
class PromptOpeningTest(unittest.TestCase):
    session: DesktopSession

    @classmethod
    def setUpClass(cls):
        cls.session = DesktopSession().start()
        cls.addClassCleanup(cls.session.stop)

    def setUp(self):
        env = self.session.profile_env()
        data = Path(env["XDG_DATA_HOME"]) / "com.dornvale.brevano"
        data.mkdir(parents=True)
        (data / "settings.json").write_text(json.dumps({"DEBUG_MODE_ENABLED": True}))
        (data / "global-shortcut.json").write_text(
            json.dumps({"shortcut": "CommandOrControl+Alt+K", "clipboardShortcut": "CommandOrControl+Alt+J"}))
        self.app = App([], env=env).start()
        self.addCleanup(self.app.stop)
        # The start shows the main window; its focus refresh registers the
        # shortcuts that the test presses.
        self.app.wait_for_line("stdout", r"^Refreshed all shortcuts on app focus$", timeout=START_TIMEOUT)

    def run_x(self, *argv: str) -> str:
        return subprocess.run(argv, env=self.session.env, capture_output=True, text=True, timeout=10).stdout

    def set_clipboard(self, text: str) -> None:
        # xclip stays in the background as the clipboard's owner, so it must
        # not hold our pipes.
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], env=self.session.env, input=text, text=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10, check=True)

    def clipboard(self) -> str:
        return self.run_x("xclip", "-selection", "clipboard", "-o")

    def open_entry(self, text: str) -> int:
        """A zenity entry holding `text`, all of it selected, with the focus."""
        proc = subprocess.Popen(["zenity", "--entry", "--title", "Editor", "--entry-text", text],
                                env=self.session.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait, timeout=10)
        self.addCleanup(proc.kill)
        window = harness.wait_for_window(name="Editor", timeout=20)
        self.run_x("xdotool", "windowactivate", "--sync", str(window))
        self.run_x("xdotool", "key", "--clearmodifiers", "ctrl+a")
        return window

    def prompt_window(self) -> int:
        return harness.wait_for_window(classname="prompt", timeout=10)

    def wait_active(self, window: int, timeout: float = 10.0) -> None:
        deadline = time.monotonic() + timeout
        while harness.active_window() != window:
            if time.monotonic() > deadline:
                self.fail(f"window {window} never became active\n{self.app.describe()}")
            time.sleep(0.05)

    def test_the_selection_reaches_the_prompt_and_the_users_clipboard_comes_back(self):
        editor = self.open_entry(SELECTION)
        self.set_clipboard(USER_CLIPBOARD)

        self.run_x("xdotool", "key", "ctrl+alt+k")

        self.app.wait_for_line("stdout", PAYLOAD.format(len(SELECTION), "true"), timeout=10)
        self.app.wait_for_line("stdout", r"\[CLIPBOARD\] Restored original clipboard content$")
        self.wait_active(self.prompt_window())
        self.assertEqual(self.clipboard(), USER_CLIPBOARD)
        self.assertTrue(harness.is_mapped(editor))

        # Again from inside the prompt window: the editor stays the window a
        # paste goes back to.
        self.run_x("xdotool", "key", "ctrl+alt+k")
        kept = self.app.wait_for_line("stdout", r"keeping the earlier previous window$", timeout=10)
        self.app.wait_for_line("stdout", r"=== open_prompt_window completed ===$", timeout=10, start=kept.index)
        self.assertEqual(self.clipboard(), USER_CLIPBOARD)

    def test_nothing_selected_gives_the_clipboard_text_to_the_clipboard_shortcut_after_twenty_polls(self):
        self.open_entry("")
        self.set_clipboard(USER_CLIPBOARD)

        self.run_x("xdotool", "key", "ctrl+alt+j")

        self.app.wait_for_line("stdout", r"\[CLIPBOARD\] TIMEOUT after 20 attempts \(\d+ms\)\. Using old clipboard\.$",
                               timeout=10)
        self.app.wait_for_line("stdout", PAYLOAD.format(len(USER_CLIPBOARD), "false"))
        self.wait_active(self.prompt_window())
        self.assertEqual(self.clipboard(), USER_CLIPBOARD)
        self.assertFalse([line for line in self.app.lines("stdout") if "Restored original clipboard" in line])


if __name__ == "__main__":
    unittest.main()
