// The SQL service: the databases named in the configuration's SQL preload list,
// opened and migrated while the application is built, and the page commands
// "plugin:sql|load", "plugin:sql|select", "plugin:sql|execute" and
// "plugin:sql|close".
//
// Threads: migrations run on the calling (main) thread before any page exists.
// Page commands run as tasks on worker threads; each call takes a connection of
// its own from the database's pool, so calls never share a connection. The
// file is in WAL mode, so reads are never blocked by a write in progress, and
// every connection waits up to kBusyTimeoutMs for another writer's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/sqlite.h"

namespace brevano::framework {

class App;

// One forward schema migration.
struct Migration {
  std::int64_t version;
  std::string description;
  std::string sql;
};

// The ledger of applied migrations inside each database. Databases written by
// earlier installations keep theirs under this name, so it must not change.
inline constexpr std::string_view kMigrationLedger = "_sqlx_migrations";

// SHA-384 of the SQL text bytes (48 bytes), as the ledger stores it.
std::vector<unsigned char> migration_checksum(std::string_view sql);

// Creates the file's directory and the file when missing, refuses a database it
// cannot trust, and applies the pending migrations, each in its own
// transaction with its ledger row. Throws std::runtime_error with the reason.
// Every refusal is found before anything is written; a failing migration
// leaves neither its changes nor its ledger row behind.
void migrate_database(const std::filesystem::path& path, const std::vector<Migration>& migrations);

// A connection as the page commands use it: read-write on an existing file
// (a database deleted behind our back is not silently re-created empty), the
// lock wait, no attached databases. Throws std::runtime_error.
SqliteDb open_service_connection(const std::filesystem::path& path);

// One statement with its values bound to $1, $2, ... by name. Throws
// CommandError with the text the page receives.
// select: the rows as objects keyed by column name, in column order.
nlohmann::ordered_json select_rows(sqlite3* db, const std::string& query, const nlohmann::json& values);
// execute: [rows affected, last insert row id] of this statement alone.
nlohmann::ordered_json execute_statement(sqlite3* db, const std::string& query, const nlohmann::json& values);

// Opens and migrates every database of app.config().sql_preload with the
// given migrations (throws on any failure, which fails the build) and
// registers the page commands.
void register_sql_service(App& app, std::vector<Migration> migrations);

}  // namespace brevano::framework
