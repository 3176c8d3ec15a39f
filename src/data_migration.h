// Carrying the data of the earlier application identity (com.dornvale.mirelune)
// over to the current data directory.
//
// `run_early_migration` is the first step of `run`: it works before the
// framework exists, with plain file operations, and copies the known files
// only when the earlier directory exists and the current one does not. The
// interactive variant (three asynchronous commands) copies into the live data
// directory without replacing anything, and records its state in the store
// `migration-status.json`.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.h"

namespace brevano {

inline constexpr const char* kEarlierIdentifier = "com.dornvale.mirelune";
inline constexpr const char* kCurrentIdentifier = "com.dornvale.brevano";

// One file the migrations carry over: its name in the earlier directory and
// in the current one.
struct MigratedFile {
  const char* old_name;
  const char* new_name;
};

// The copy list, always handled in this order (the earlier brevano.db comes
// after mirelune.db so that it wins when both exist).
const std::vector<MigratedFile>& migration_copy_list();

// Answer of `check_migration_needed`.
struct MigrationCheck {
  bool migration_needed = false;
  bool old_data_exists = false;
  bool already_migrated = false;
  std::optional<std::string> old_data_dir;
};
void to_json(nlohmann::ordered_json& out, const MigrationCheck& check);

// Answer of `perform_data_migration`.
struct MigrationResult {
  bool success = false;
  std::vector<std::string> files_migrated;
  std::vector<std::string> files_skipped;
  std::vector<std::string> errors;
};
void to_json(nlohmann::ordered_json& out, const MigrationResult& result);

// The earlier data directory beside the current one, or none when the
// per-user data folder cannot be determined.
std::optional<std::filesystem::path> earlier_data_dir();

// Main thread, before any other thread exists. Returns true when at least one
// file was copied. Never fails: problems are printed and give false. The
// current directory appears in one rename, complete, or not at all.
bool run_early_migration();

// True only when migration-status.json holds migration_complete = true.
bool is_migration_complete(framework::App& app);

// Records the interactive migration as done; the error text on failure.
std::optional<std::string> mark_migration_complete(framework::App& app, bool was_skipped);

// The bodies of the three commands. Blocking file work: call them from a task.
MigrationCheck check_migration_needed(framework::App& app);
// Throws std::runtime_error with the command's error text (steps before any copy).
MigrationResult perform_data_migration(framework::App& app);

// UTC time in RFC 3339 with "+00:00" and a fraction only when it is not zero
// (3, 6 or 9 digits).
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// Installs the bodies of check_migration_needed, perform_data_migration,
// skip_migration and get_migration_status into the application's table.
void install_migration_commands(framework::App& app);

}  // namespace brevano
