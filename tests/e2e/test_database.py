"""brevano.db as the real binary creates it at start-up, and the databases it
refuses to open.

The migration texts are read straight out of src/schema.cpp (each is one raw
string literal beside its version) and hashed with the system's `sha384sum`,
so the ledger is checked against bytes and a digest the binary did not make.
Run with:

    python3 tests/e2e/session.py -- python3 -m unittest discover -s tests/e2e -p 'test_database.py' -v
"""

from __future__ import annotations

import re
import shutil
import sqlite3
import subprocess
import tempfile
import unittest
from contextlib import closing
from pathlib import Path

import harness
from harness import App
from session import DesktopSession

START_TIMEOUT = 45.0    # first WebKit start on a cold software-rendered display
REFUSAL_TIMEOUT = 15.0  # a refused database ends the build, before any window
DATA_DIR = "com.dornvale.brevano"

# version: (description, byte length of the SQL text)
RELEASED = {
    1: ("create_prompts_table", 706),
    2: ("add_diff_mode_to_prompts", 72),
    3: ("add_diff_algorithm_to_prompts", 75),
    4: ("create_prompt_runs_table", 896),
    5: ("add_minimal_mode_to_prompts", 71),
    6: ("add_routing_preferences_to_prompts", 188),
    7: ("add_tracking_columns_to_prompt_runs", 256),
    8: ("add_generation_params_to_prompts", 243),
}

_MIGRATION = re.compile(r'\{(\d+), "([a-z_0-9]+)", R"sql\((.*?)\)sql"\}', re.S)


def exported_migrations() -> dict[int, tuple[str, bytes]]:
    source = (harness.REPO / "src" / "schema.cpp").read_bytes().decode("ascii")
    return {int(v): (d, text.encode("ascii")) for v, d, text in _MIGRATION.findall(source)}


def sha384sum(data: bytes) -> str:
    out = subprocess.run(["sha384sum"], input=data, capture_output=True, check=True).stdout
    return out.split()[0].decode("ascii")


def connect(path: Path) -> sqlite3.Connection:
    return sqlite3.connect(path, isolation_level=None)


@unittest.skipUnless(harness.binary_exists(),
                     f"no brevano binary at {harness.binary_path()} (build it, or set BREVANO_BIN)")
class DatabaseStartTest(unittest.TestCase):
    session: DesktopSession
    pristine: Path  # brevano.db exactly as a first start left it

    @classmethod
    def setUpClass(cls):
        cls.session = DesktopSession().start()
        cls.addClassCleanup(cls.session.stop)
        cls.work = Path(tempfile.mkdtemp(prefix="brevano-db-"))
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        cls.first_start_env = cls.session.profile_env()
        app = App(env=cls.first_start_env).start()
        try:
            app.wait_for_line("stdout", r"Prompt window created successfully", timeout=START_TIMEOUT)
        finally:
            app.stop()
        db = Path(cls.first_start_env["XDG_DATA_HOME"]) / DATA_DIR / "brevano.db"
        # Closing the last connection folds any write-ahead log into the file.
        connect(db).close()
        cls.pristine = cls.work / "pristine.db"
        shutil.copyfile(db, cls.pristine)

    def test_first_start_creates_both_tables_and_a_ledger_of_the_eight_texts(self):
        migrations = exported_migrations()
        self.assertEqual({v: (d, len(t)) for v, (d, t) in migrations.items()}, RELEASED)
        with closing(connect(self.pristine)) as db:
            self.assertEqual(len(db.execute("SELECT * FROM pragma_table_info('prompts')").fetchall()), 19)
            self.assertEqual(len(db.execute("SELECT * FROM pragma_table_info('prompt_runs')").fetchall()), 16)
            indexes = db.execute("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                                 "ORDER BY name").fetchall()
            # The migrations' three, and the statistics index the program adds beside them.
            self.assertEqual([n for (n,) in indexes],
                             ["idx_prompt_runs_created_at", "idx_prompt_runs_prompt_id",
                              "idx_prompt_runs_statistics", "idx_prompts_order"])
            ledger = db.execute("SELECT version, description, success, hex(checksum), execution_time "
                                "FROM _sqlx_migrations ORDER BY version").fetchall()
        self.assertEqual([row[0] for row in ledger], list(range(1, 9)))
        for version, description, success, checksum, execution_time in ledger:
            with self.subTest(version=version):
                expected_description, text = migrations[version]
                self.assertEqual(description, expected_description)
                self.assertEqual(success, 1)
                self.assertEqual(checksum.lower(), sha384sum(text))
                self.assertGreater(execution_time, 0)

    def test_a_database_it_cannot_trust_ends_start_up_with_101_and_stays_untouched(self):
        cases = {
            "changed digest": "UPDATE _sqlx_migrations SET checksum = zeroblob(48) WHERE version = 4",
            "version of a later release": "INSERT INTO _sqlx_migrations (version, description, success, checksum, "
                                          "execution_time) VALUES (9, 'later', 1, zeroblob(48), 5)",
            "interrupted migration": "UPDATE _sqlx_migrations SET success = 0 WHERE version = 7",
            "tables without a ledger": "DROP TABLE _sqlx_migrations",
            "failing statement": "DELETE FROM _sqlx_migrations WHERE version = 1",
        }
        for name, change in cases.items():
            with self.subTest(name):
                env = self.session.profile_env()
                db = Path(env["XDG_DATA_HOME"]) / DATA_DIR / "brevano.db"
                db.parent.mkdir(parents=True)
                shutil.copyfile(self.pristine, db)
                with closing(connect(db)) as connection:
                    connection.execute(change)
                before = db.read_bytes()

                run = subprocess.run([str(harness.binary_path())], env=env, stdin=subprocess.DEVNULL,
                                     capture_output=True, timeout=REFUSAL_TIMEOUT, start_new_session=True)
                stderr = run.stderr.decode("utf-8", "replace")
                self.assertEqual(run.returncode, 101, stderr)
                self.assertIn("error while building the application: failed to open sqlite:brevano.db: ", stderr)
                self.assertTrue(db.read_bytes() == before, f"{name}: the refused file was changed")


if __name__ == "__main__":
    unittest.main()
