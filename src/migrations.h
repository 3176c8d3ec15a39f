// The one-time import of the legacy prompt list (`prompts` in prompts.json)
// into the table `prompts`, tracked by `schema_version` in settings.json.
//
// Main thread, inside the set-up sequence, after the schema migrations; it
// uses the key-value store service and one native database connection of its
// own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.h"

namespace brevano {

// The import version that means "done".
inline constexpr std::int32_t kTargetSchemaVersion = 1;

// Answer of `get_migration_status`.
struct SchemaVersionInfo {
  std::int32_t current_version = 0;
  std::int32_t target_version = kTargetSchemaVersion;
  bool is_current = false;
};
void to_json(nlohmann::ordered_json& out, const SchemaVersionInfo& info);

// One entry of the legacy list, with the defaults of absent values applied
// except for the two times, which the import fills with its own clock.
struct OldPrompt {
  std::string id;
  std::string name;
  std::string prompt;
  std::int32_t order = 0;
  std::optional<std::string> shortcut;
  std::string provider = "openai";
  std::string model = "gpt-5-nano";
  bool show_diff = false;
  bool use_selected_text = true;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
};

// Reads the whole list; any entry that breaks the rules refuses all of it.
// Throws std::runtime_error describing the first problem.
std::vector<OldPrompt> parse_old_prompts(const nlohmann::ordered_json& list);

// `schema_version` of settings.json: 0 when the store cannot be opened, the
// key is absent, or the value is not an integer within 64 bits; otherwise its
// low 32 bits.
std::int32_t get_schema_version(framework::App& app);

// Imports the legacy list once. Returns the error text when the import must
// run again at the next start; everything else counts as done.
std::optional<std::string> run_migrations(framework::App& app);

SchemaVersionInfo get_migration_status(framework::App& app);

// A text in double quotes with backslash escapes for quotes, backslashes and
// control characters, the way messages show identifiers and file names.
std::string debug_quote(std::string_view text);

// True when the UTF-8 text holds nothing but Unicode white space.
bool is_blank(std::string_view text);

}  // namespace brevano
