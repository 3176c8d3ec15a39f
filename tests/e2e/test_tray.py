"""The tray menu as a panel sees it, read over D-Bus from a stand-in watcher.

    python3 tests/e2e/session.py -- python3 -m unittest discover -s tests/e2e -p 'test_tray.py' -v
"""

from __future__ import annotations

import json
import os
import sqlite3
import subprocess
import time
import unittest
from pathlib import Path

import harness
from harness import App
from session import DesktopSession

START_TIMEOUT = 30.0
REPO = Path(__file__).resolve().parents[2]


def watcher_path() -> Path:
    return Path(os.environ.get("BREVANO_SN_WATCHER", REPO / "build" / "tests" / "sn_watcher"))


def labels(node: dict) -> list:
    """The menu as nested labels, separators as "---"."""
    out = []
    for child in node["children"]:
        if child.get("type") == "separator":
            out.append("---")
        elif child["children"]:
            out.append({child["label"]: labels(child)})
        else:
            out.append(child["label"])
    return out


def find(node: dict, label: str) -> dict:
    for child in node["children"]:
        if child.get("label") == label:
            return child
        if child["children"]:
            try:
                return find(child, label)
            except KeyError:
                pass
    raise KeyError(label)


@unittest.skipUnless(harness.binary_exists() and watcher_path().exists(),
                     "needs the brevano binary and tests/sn_watcher (build them first)")
class TrayMenuTest(unittest.TestCase):
    session: DesktopSession

    @classmethod
    def setUpClass(cls):
        cls.session = DesktopSession().start()
        cls.addClassCleanup(cls.session.stop)

    def setUp(self):
        self.env = self.session.profile_env()
        self.data = Path(self.env["XDG_DATA_HOME"]) / "com.dornvale.brevano"
        self.watcher = subprocess.Popen([str(watcher_path()), "serve"], env=self.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        self.addCleanup(self.stop_watcher)
        self.assertEqual(self.watcher.stdout.readline().strip(), "watching")

    def stop_watcher(self):
        self.watcher.terminate()
        self.watcher.wait(timeout=5)
        self.watcher.stdout.close()

    def start_app(self) -> App:
        app = App(["--autostart"], env=self.env).start()
        self.addCleanup(app.stop)
        app.wait_for_line("stdout", r"^Minimal indicator window created successfully", timeout=START_TIMEOUT)
        return app

    def menu(self) -> dict:
        deadline = time.monotonic() + 10
        while True:
            result = subprocess.run([str(watcher_path()), "layout"], env=self.env, capture_output=True, text=True)
            if result.returncode == 0:
                return json.loads(result.stdout)
            if time.monotonic() > deadline:
                self.fail(f"no tray menu: {result.stderr}")
            time.sleep(0.1)

    def test_empty_library_in_english_and_quit_exits_zero(self):
        app = self.start_app()
        menu = self.menu()
        self.assertEqual(labels(menu), ["Show Configuration", "---", {"Prompts": ["No prompts configured"]},
                                        "Contact Support", "Quit"])
        self.assertFalse(find(menu, "No prompts configured").get("enabled", True))
        subprocess.run([str(watcher_path()), "click", str(find(menu, "Quit")["id"])], env=self.env, check=True)
        app.proc.wait(timeout=10)
        self.assertEqual(app.returncode, 0, app.describe())

    def test_stored_german_and_prompts_in_their_order(self):
        # A first start creates the database; then the user's library is there.
        first = self.start_app()
        first.stop()
        with sqlite3.connect(self.data / "brevano.db") as db:
            for order, name in [(2, "Third"), (0, "First_one"), (1, "Second")]:
                db.execute('INSERT INTO prompts (id, name, prompt, "order", created_at, updated_at) '
                           "VALUES (?, ?, 'p', ?, 1, 1)", (name.lower(), name, order))
        db.close()
        (self.data / "language.json").write_text(json.dumps({"language": "de", "initialized": True}))

        app = self.start_app()
        app.wait_for_line("stdout", r"^Initialized i18n language: de$", timeout=5)
        menu = self.menu()
        # dbusmenu labels use "_" for mnemonics, so a literal one travels doubled.
        self.assertEqual(labels(menu), ["Konfiguration anzeigen", "---",
                                        {"Prompts": ["First__one", "Second", "Third"]},
                                        "Support kontaktieren", "Beenden"])


if __name__ == "__main__":
    unittest.main()
