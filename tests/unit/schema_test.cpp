// The eight schema migrations: their exact texts, the tables and indexes they
// build, and an older database catching up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "framework/sql.h"
#include "framework/sqlite.h"
#include "schema.h"

namespace brevano {
namespace {

namespace fs = std::filesystem;

// Creates a unique directory with mkdtemp and removes it with everything inside on destruction;
// removal errors go into an error_code so the destructor never throws.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a string
    // literal.
    char pattern[] = "/tmp/brevano-schema-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Rows of a query as text cells ("<null>" for NULL).
std::vector<std::vector<std::string>> query(sqlite3* db, const std::string& sql) {
  auto stmt = framework::prepare(db, sql);
  std::vector<std::vector<std::string>> rows;
  // Stops at the first result that is not a row, so an error step ends the loop just like
  // SQLITE_DONE.
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(stmt.get()); ++c) {
      // column_text yields null only for SQL NULL, turned into the "<null>" marker; numbers come
      // back as text, e.g. integer 0 as "0".
      auto* text = sqlite3_column_text(stmt.get(), c);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// indent is the count of leading spaces for text.
struct Line {
  int indent;
  const char* text;
};

// The texts as the ledgers of earlier installations hold their digests:
// a multi-line text is a line feed, the indented lines, and a line feed
// followed by 12 spaces; a one-statement text is that statement alone.
std::string layout(const std::vector<Line>& lines) {
  // Worked example, version 6: 1 line feed, then 16 spaces plus a 76-byte statement plus a line
  // feed, 16 plus 65 plus a line feed, then 12 spaces, totalling 1 + 93 + 82 + 12 = 188, the
  // length listed for it.
  if (lines.size() == 1 && lines[0].indent == 0) return lines[0].text;
  std::string text = "\n";
  for (const auto& line : lines) text += std::string(line.indent, ' ') + line.text + "\n";
  return text + std::string(12, ' ');
}

// Each migration is checked for version, description, byte length and exact text; the separate
// length check flags a miscounted layout even where the texts differ in only whitespace.
TEST(SchemaMigrations, TextsAreExactlyTheReleasedBytes) {
  struct Case {
    std::int64_t version;
    const char* description;
    std::size_t length;
    std::vector<Line> lines;
  };
  const std::vector<Case> cases = {
      {1, "create_prompts_table", 706,
       {{16, "CREATE TABLE prompts ("},
        {20, "id TEXT PRIMARY KEY NOT NULL,"},
        {20, "name TEXT NOT NULL,"},
        {20, "prompt TEXT NOT NULL,"},
        {20, "\"order\" INTEGER NOT NULL DEFAULT 0,"},
        {20, "shortcut TEXT,"},
        {20, "provider TEXT NOT NULL DEFAULT 'openai',"},
        {20, "model TEXT NOT NULL DEFAULT 'gpt-5-nano',"},
        {20, "show_diff INTEGER NOT NULL DEFAULT 0,"},
        {20, "use_selected_text INTEGER NOT NULL DEFAULT 1,"},
        {20, "created_at INTEGER NOT NULL,"},
        {20, "updated_at INTEGER NOT NULL"},
        {16, ");"},
        {16, "CREATE INDEX idx_prompts_order ON prompts(\"order\");"}}},
      {2, "add_diff_mode_to_prompts", 72,
       {{0, "ALTER TABLE prompts ADD COLUMN diff_mode TEXT NOT NULL DEFAULT 'inline';"}}},
      {3, "add_diff_algorithm_to_prompts", 75,
       {{0, "ALTER TABLE prompts ADD COLUMN diff_algorithm TEXT NOT NULL DEFAULT 'word';"}}},
      {4, "create_prompt_runs_table", 896,
       {{16, "CREATE TABLE prompt_runs ("},
        {20, "id TEXT PRIMARY KEY NOT NULL,"},
        {20, "prompt_id TEXT,"},
        {20, "prompt_name TEXT NOT NULL,"},
        {20, "prompt_text TEXT NOT NULL,"},
        {20, "input_text TEXT NOT NULL,"},
        {20, "result_text TEXT NOT NULL,"},
        {20, "provider TEXT NOT NULL,"},
        {20, "model TEXT NOT NULL,"},
        {20, "tokens_total INTEGER NOT NULL DEFAULT 0,"},
        {20, "tokens_input INTEGER NOT NULL DEFAULT 0,"},
        {20, "tokens_output INTEGER NOT NULL DEFAULT 0,"},
        {20, "duration_ms INTEGER NOT NULL DEFAULT 0,"},
        {20, "created_at INTEGER NOT NULL"},
        {16, ");"},
        {16, "CREATE INDEX idx_prompt_runs_created_at ON prompt_runs(created_at DESC);"},
        {16, "CREATE INDEX idx_prompt_runs_prompt_id ON prompt_runs(prompt_id);"}}},
      {5, "add_minimal_mode_to_prompts", 71,
       {{0, "ALTER TABLE prompts ADD COLUMN minimal_mode INTEGER NOT NULL DEFAULT 0;"}}},
      {6, "add_routing_preferences_to_prompts", 188,
       {{16, "ALTER TABLE prompts ADD COLUMN routing_sort TEXT NOT NULL DEFAULT 'default';"},
        {16, "ALTER TABLE prompts ADD COLUMN pinned_provider TEXT DEFAULT NULL;"}}},
      {7, "add_tracking_columns_to_prompt_runs", 256,
       {{16, "ALTER TABLE prompt_runs ADD COLUMN ttft_ms INTEGER DEFAULT NULL;"},
        {16, "ALTER TABLE prompt_runs ADD COLUMN plan_type TEXT DEFAULT NULL;"},
        {16, "ALTER TABLE prompt_runs ADD COLUMN license_ref TEXT DEFAULT NULL;"}}},
      {8, "add_generation_params_to_prompts", 243,
       {{16, "ALTER TABLE prompts ADD COLUMN temperature REAL DEFAULT NULL;"},
        {16, "ALTER TABLE prompts ADD COLUMN top_p REAL DEFAULT NULL;"},
        {16, "ALTER TABLE prompts ADD COLUMN max_tokens INTEGER DEFAULT NULL;"}}},
  };
  auto migrations = schema_migrations();
  // Migrations are compared by position, so the list must come back in version order with no gaps
  // or extras.
  ASSERT_EQ(migrations.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& expected = cases[i];
    const auto& actual = migrations[i];
    SCOPED_TRACE("version " + std::to_string(expected.version));
    EXPECT_EQ(actual.version, expected.version);
    EXPECT_EQ(actual.description, expected.description);
    EXPECT_EQ(actual.sql.size(), expected.length);
    EXPECT_EQ(actual.sql, layout(expected.lines));
    // Only line feeds and bytes 0x20 to 0x7e pass, so a tab, carriage return or any non-ASCII byte
    // fails the check.
    for (unsigned char c : actual.sql) {
      ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int(c) << " is not printable ASCII";
    }
  }
}

// name, declared type, NOT NULL, default as SQLite reports it (nullopt: none)
struct Column {
  const char* name;
  const char* type;
  bool not_null;
  // SQLite reports SQL NULL for a column without a default, which maps to "<null>"; a column
  // declared DEFAULT NULL instead reports the text "NULL".
  std::optional<std::string> default_value;
};

// Columns are compared in SQLite's cid order, so the expected list must follow creation order,
// with columns added by later migrations at the end.
void expect_columns(sqlite3* db, const std::string& table, const std::vector<Column>& expected) {
  SCOPED_TRACE(table);
  // notnull is quoted because it is a keyword in SQLite; the table name is spliced in unescaped,
  // so only fixed names are passed.
  auto rows = query(db, "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info('" + table + "')");
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i][0], expected[i].name);
    EXPECT_EQ(rows[i][1], expected[i].type);
    EXPECT_EQ(rows[i][2], expected[i].not_null ? "1" : "0");
    EXPECT_EQ(rows[i][3], expected[i].default_value.value_or("<null>"));
  }
}

// The database path sits under two directories that do not exist yet, so migrate_database has to
// create them. The index check below keeps only indexes with SQL text, which leaves out SQLite's
// automatic primary-key indexes, and only key column 1 of each, with desc 1 meaning descending.
TEST(SchemaMigrations, AFreshDatabaseHasBothTablesAndTheirIndexes) {
  TempDir dir;
  auto path = dir.path() / "new" / "folder" / "brevano.db";
  framework::migrate_database(path, schema_migrations());
  ASSERT_TRUE(fs::exists(path));
  auto db = framework::open_native_connection(path);

  expect_columns(db.get(), "prompts",
                 {{"id", "TEXT", true, {}},
                  {"name", "TEXT", true, {}},
                  {"prompt", "TEXT", true, {}},
                  {"order", "INTEGER", true, "0"},
                  {"shortcut", "TEXT", false, {}},
                  {"provider", "TEXT", true, "'openai'"},
                  {"model", "TEXT", true, "'gpt-5-nano'"},
                  {"show_diff", "INTEGER", true, "0"},
                  {"use_selected_text", "INTEGER", true, "1"},
                  {"created_at", "INTEGER", true, {}},
                  {"updated_at", "INTEGER", true, {}},
                  {"diff_mode", "TEXT", true, "'inline'"},
                  {"diff_algorithm", "TEXT", true, "'word'"},
                  {"minimal_mode", "INTEGER", true, "0"},
                  {"routing_sort", "TEXT", true, "'default'"},
                  {"pinned_provider", "TEXT", false, "NULL"},
                  {"temperature", "REAL", false, "NULL"},
                  {"top_p", "REAL", false, "NULL"},
                  {"max_tokens", "INTEGER", false, "NULL"}});
  expect_columns(db.get(), "prompt_runs",
                 {{"id", "TEXT", true, {}},
                  {"prompt_id", "TEXT", false, {}},
                  {"prompt_name", "TEXT", true, {}},
                  {"prompt_text", "TEXT", true, {}},
                  {"input_text", "TEXT", true, {}},
                  {"result_text", "TEXT", true, {}},
                  {"provider", "TEXT", true, {}},
                  {"model", "TEXT", true, {}},
                  {"tokens_total", "INTEGER", true, "0"},
                  {"tokens_input", "INTEGER", true, "0"},
                  {"tokens_output", "INTEGER", true, "0"},
                  {"duration_ms", "INTEGER", true, "0"},
                  {"created_at", "INTEGER", true, {}},
                  {"ttft_ms", "INTEGER", false, "NULL"},
                  {"plan_type", "TEXT", false, "NULL"},
                  {"license_ref", "TEXT", false, "NULL"}});
  EXPECT_EQ(query(db.get(), "SELECT name FROM pragma_table_info('prompts') WHERE pk = 1"),
            (std::vector<std::vector<std::string>>{{"id"}}));
  EXPECT_EQ(query(db.get(), "SELECT name FROM pragma_table_info('prompt_runs') WHERE pk = 1"),
            (std::vector<std::vector<std::string>>{{"id"}}));

  // index, table, key column, descending
  EXPECT_EQ(query(db.get(),
                  "SELECT m.name, m.tbl_name, i.name, i.desc FROM sqlite_master m, pragma_index_xinfo(m.name) i "
                  "WHERE m.type = 'index' AND m.sql IS NOT NULL AND i.key = 1 ORDER BY m.name"),
            (std::vector<std::vector<std::string>>{{"idx_prompt_runs_created_at", "prompt_runs", "created_at", "1"},
                                                   {"idx_prompt_runs_prompt_id", "prompt_runs", "prompt_id", "0"},
                                                   {"idx_prompts_order", "prompts", "order", "0"}}));
  // WAL is stored in the database file, so a fresh connection still reports it.
  EXPECT_EQ(query(db.get(), "PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"wal"}}));
}

TEST(SchemaMigrations, ADatabaseAtVersionFiveGainsTheLaterColumnsWithTheirDefaults) {
  TempDir dir;
  auto path = dir.path() / "brevano.db";
  auto all = schema_migrations();
  // Applies versions 1 to 5 only, leaving a database as an earlier installation would have it.
  framework::migrate_database(path, {all.begin(), all.begin() + 5});
  std::vector<std::vector<std::string>> ledger_before;
  {
    auto db = framework::open_native_connection(path);
    // Rows are inserted without the columns that later migrations add, so after the upgrade those
    // columns must hold their defaults: 'default' for routing_sort, NULL for the rest.
    framework::exec(db.get(),
                    "INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('p1', 'Fix', 'x', 1, 2);"
                    "INSERT INTO prompt_runs (id, prompt_id, prompt_name, prompt_text, input_text, result_text, "
                    "provider, model, created_at) VALUES ('r1', 'p1', 'Fix', 'x', 'in', 'out', 'openai', 'm', 3);");
    // _sqlx_migrations is the ledger of applied versions, one row per version.
    ledger_before = query(db.get(), "SELECT * FROM _sqlx_migrations ORDER BY version");
    ASSERT_EQ(ledger_before.size(), 5u);
  }

  // Run with the full list, only versions 6 to 8 are missing from the ledger.
  framework::migrate_database(path, all);

  auto db = framework::open_native_connection(path);
  EXPECT_EQ(query(db.get(), "SELECT routing_sort, pinned_provider, temperature, top_p, max_tokens FROM prompts"),
            (std::vector<std::vector<std::string>>{{"default", "<null>", "<null>", "<null>", "<null>"}}));
  EXPECT_EQ(query(db.get(), "SELECT ttft_ms, plan_type, license_ref FROM prompt_runs"),
            (std::vector<std::vector<std::string>>{{"<null>", "<null>", "<null>"}}));
  auto ledger = query(db.get(), "SELECT * FROM _sqlx_migrations ORDER BY version");
  ASSERT_EQ(ledger.size(), 8u);
  // Applied versions are neither run again nor rewritten.
  EXPECT_EQ(std::vector(ledger.begin(), ledger.begin() + 5), ledger_before);
  // Column 0 holds the version, so rows 5 to 7 must be versions 6, 7 and 8.
  for (std::size_t i = 5; i < 8; ++i) EXPECT_EQ(ledger[i][0], std::to_string(i + 1));
}

}  // namespace
}  // namespace brevano
