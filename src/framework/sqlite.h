// SQLite handles and the native side's short-lived connections to brevano.db.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

namespace brevano::framework {

class App;

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;

struct SqliteFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

// How long a connection waits for a lock held by another one.
inline constexpr int kBusyTimeoutMs = 5000;

// data_dir/brevano.db
std::filesystem::path database_path(const App& app);

// A native connection for one use: read-write, creating a missing file, with
// the lock wait above. Throws std::runtime_error with SQLite's message. (Even
// a failed open hands back a handle that must be closed; this does it.)
SqliteDb open_native_connection(const std::filesystem::path& path);

// For readers that make do without the database: a connection to the
// existing brevano.db, or null when the file does not exist (opening would
// create it) or cannot be opened. Failures are printed on standard error as
// "Failed to get app data dir: …" or "Failed to open database: …".
SqliteDb open_existing_database(const App& app);

// Prepares one statement; throws with SQLite's message.
SqliteStmt prepare(sqlite3* db, const std::string& sql);

// Runs statements without results; throws with SQLite's message.
void exec(sqlite3* db, const std::string& sql);

}  // namespace brevano::framework
