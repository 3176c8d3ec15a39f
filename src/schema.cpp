// Every SQL text is one raw string literal beside its version, so tools and
// tests can read the exact bytes out of this file. The layout is part of the
// texts: a leading line feed, statements indented by 16 spaces, column
// definitions by 20, and a closing line feed plus 12 spaces. Do not reformat.
#include "schema.h"

#include <cstdio>

#include "framework/sqlite.h"

namespace brevano {

// Builds the schema history as version, name and SQL text, with versions rising from 1 to 8.
// Migrations 2, 3, 5, 6, 7 and 8 only add columns to the tables that versions 1 and 4 create. So a
// new change belongs at the end under the next free version, and the SQL texts of earlier versions
// are left as they are.
std::vector<framework::Migration> schema_migrations() {
  // Each added column that is NOT NULL carries a non-null DEFAULT, since SQLite refuses ALTER
  // TABLE ADD COLUMN for a NOT NULL column without one. Migrations 6 to 8 put several statements
  // into one text.
  return {
      {1, "create_prompts_table", R"sql(
                CREATE TABLE prompts (
                    id TEXT PRIMARY KEY NOT NULL,
                    name TEXT NOT NULL,
                    prompt TEXT NOT NULL,
                    "order" INTEGER NOT NULL DEFAULT 0,
                    shortcut TEXT,
                    provider TEXT NOT NULL DEFAULT 'openai',
                    model TEXT NOT NULL DEFAULT 'gpt-5-nano',
                    show_diff INTEGER NOT NULL DEFAULT 0,
                    use_selected_text INTEGER NOT NULL DEFAULT 1,
                    created_at INTEGER NOT NULL,
                    updated_at INTEGER NOT NULL
                );
                CREATE INDEX idx_prompts_order ON prompts("order");
            )sql"},
      {2, "add_diff_mode_to_prompts", R"sql(ALTER TABLE prompts ADD COLUMN diff_mode TEXT NOT NULL DEFAULT 'inline';)sql"},
      {3, "add_diff_algorithm_to_prompts", R"sql(ALTER TABLE prompts ADD COLUMN diff_algorithm TEXT NOT NULL DEFAULT 'word';)sql"},
      {4, "create_prompt_runs_table", R"sql(
                CREATE TABLE prompt_runs (
                    id TEXT PRIMARY KEY NOT NULL,
                    prompt_id TEXT,
                    prompt_name TEXT NOT NULL,
                    prompt_text TEXT NOT NULL,
                    input_text TEXT NOT NULL,
                    result_text TEXT NOT NULL,
                    provider TEXT NOT NULL,
                    model TEXT NOT NULL,
                    tokens_total INTEGER NOT NULL DEFAULT 0,
                    tokens_input INTEGER NOT NULL DEFAULT 0,
                    tokens_output INTEGER NOT NULL DEFAULT 0,
                    duration_ms INTEGER NOT NULL DEFAULT 0,
                    created_at INTEGER NOT NULL
                );
                CREATE INDEX idx_prompt_runs_created_at ON prompt_runs(created_at DESC);
                CREATE INDEX idx_prompt_runs_prompt_id ON prompt_runs(prompt_id);
            )sql"},
      {5, "add_minimal_mode_to_prompts", R"sql(ALTER TABLE prompts ADD COLUMN minimal_mode INTEGER NOT NULL DEFAULT 0;)sql"},
      {6, "add_routing_preferences_to_prompts", R"sql(
                ALTER TABLE prompts ADD COLUMN routing_sort TEXT NOT NULL DEFAULT 'default';
                ALTER TABLE prompts ADD COLUMN pinned_provider TEXT DEFAULT NULL;
            )sql"},
      {7, "add_tracking_columns_to_prompt_runs", R"sql(
                ALTER TABLE prompt_runs ADD COLUMN ttft_ms INTEGER DEFAULT NULL;
                ALTER TABLE prompt_runs ADD COLUMN plan_type TEXT DEFAULT NULL;
                ALTER TABLE prompt_runs ADD COLUMN license_ref TEXT DEFAULT NULL;
            )sql"},
      {8, "add_generation_params_to_prompts", R"sql(
                ALTER TABLE prompts ADD COLUMN temperature REAL DEFAULT NULL;
                ALTER TABLE prompts ADD COLUMN top_p REAL DEFAULT NULL;
                ALTER TABLE prompts ADD COLUMN max_tokens INTEGER DEFAULT NULL;
            )sql"},
  };
}

// Adds the statistics index outside the versioned migrations. Because of IF NOT EXISTS, every call
// after the first leaves the database unchanged.
void ensure_statistics_index(const std::filesystem::path& database) {
  try {
    // Opens a separate connection to the database file just for this one statement.
    auto db = framework::open_native_connection(database);
    // The index keys on created_at first and then holds every other column listed here. A query
    // that filters on created_at and reads only these columns can then be answered from the index
    // without visiting table rows.
    framework::exec(db.get(),
                    "CREATE INDEX IF NOT EXISTS idx_prompt_runs_statistics ON prompt_runs(created_at, prompt_name, "
                    "model, provider, tokens_input, tokens_output, tokens_total, duration_ms)");
  } catch (const std::exception& e) {
    // Any failure, such as prompt_runs not existing before migration 4 has run, is only printed.
    // The caller continues without the index.
    std::fprintf(stderr, "Could not create the statistics index: %s\n", e.what());
  }
}

}  // namespace brevano
