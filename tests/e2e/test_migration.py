"""Data of the earlier identity reaches the running program in the very start that copies it.

The early migration copies the earlier directory before the framework exists;
the same start then brings the copied database up to date and imports the
copied legacy prompt list. Run with:

    python3 tests/e2e/session.py -- python3 -m unittest discover -s tests/e2e -p 'test_migration.py' -v
"""

from __future__ import annotations

import json
import sqlite3
import unittest
from pathlib import Path

import harness
from harness import App
from session import DesktopSession

START_TIMEOUT = 30.0


def snapshot(directory: Path) -> dict[str, bytes]:
    return {str(p.relative_to(directory)): p.read_bytes() for p in sorted(directory.rglob("*")) if p.is_file()}


@unittest.skipUnless(harness.binary_exists(),
                     f"no brevano binary at {harness.binary_path()} (build it, or set BREVANO_BIN)")
class EarlierIdentityTest(unittest.TestCase):
    session: DesktopSession

    @classmethod
    def setUpClass(cls):
        cls.session = DesktopSession().start()
        cls.addClassCleanup(cls.session.stop)

    def run_until_set_up(self, env: dict[str, str]) -> App:
        app = App(["--autostart"], env=env).start()
        self.addCleanup(app.stop)
        app.wait_for_line("stdout", r"^Prompt window created successfully", timeout=START_TIMEOUT)
        app.stop()
        return app

    def test_copied_database_and_prompt_list_are_used_in_the_same_start(self):
        # A database as an earlier installation left it: written by this
        # program's own schema migrations, holding one prompt.
        earlier_env = self.session.profile_env()
        self.run_until_set_up(earlier_env)
        earlier_db = Path(earlier_env["XDG_DATA_HOME"]) / "com.dornvale.brevano" / "brevano.db"
        with sqlite3.connect(earlier_db) as db:
            db.execute("INSERT INTO prompts (id, name, prompt, created_at, updated_at) "
                       "VALUES ('kept', 'Kept', 'p', 1, 2)")
        db.close()

        env = self.session.profile_env()
        data_home = Path(env["XDG_DATA_HOME"])
        old = data_home / "com.dornvale.mirelune"
        old.mkdir()
        (old / "mirelune.db").write_bytes(earlier_db.read_bytes())
        (old / "settings.json").write_text(json.dumps(
            {"onboarding": {"completed": True, "currentStep": "complete"}, "SOUND_ENABLED": False}))
        (old / "prompts.json").write_text(json.dumps({"prompts": [
            {"id": "kept", "name": "Duplicate"},
            {"id": "legacy", "name": "Legacy", "prompt": "Fix {{input}}", "showDiff": True},
        ]}))
        old_before = snapshot(old)

        first = self.run_until_set_up(env)
        out = first.lines("stdout")
        self.assertIn("Early migration completed, app will use migrated data", out, first.describe())
        self.assertIn("Prompt kept already exists, skipping", out)
        self.assertIn("Migrated prompt: legacy", out)
        self.assertIn("Migrations complete", out)
        self.assertFalse([line for line in first.lines("stderr") if "Migration error" in line], first.describe())

        current = data_home / "com.dornvale.brevano"
        with sqlite3.connect(current / "brevano.db") as db:
            rows = db.execute('SELECT id, name, show_diff, routing_sort FROM prompts ORDER BY id').fetchall()
        db.close()
        self.assertEqual(rows, [("kept", "Kept", 0, "default"), ("legacy", "Legacy", 1, "default")])
        settings = json.loads((current / "settings.json").read_text())
        self.assertEqual(settings["onboarding"], {"completed": False, "currentStep": "welcome"})
        self.assertEqual(settings["schema_version"], 1)
        self.assertIs(settings["SOUND_ENABLED"], False)
        self.assertEqual(snapshot(old), old_before, "the earlier directory must stay as it was")

        second = self.run_until_set_up(env)
        out = second.lines("stdout")
        self.assertIn("New directory already exists, skipping migration to protect existing data", out)
        self.assertNotIn("Early migration completed, app will use migrated data", out)
        self.assertFalse([line for line in out if line.startswith("Running migrations")], second.describe())


if __name__ == "__main__":
    unittest.main()
