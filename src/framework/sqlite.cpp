/*
 * Opens the native side's SQLite connections and wraps statement preparation and plain execution,
 * so that every SQLite failure becomes a std::runtime_error carrying SQLite's message.
 * open_existing_database resolves the path and refuses a missing file, then delegates to
 * open_native_connection; it turns every failure into null after printing it.
 */
#include "framework/sqlite.h"

#include <cstdio>
#include <stdexcept>

#include "framework/app.h"

namespace brevano::framework {

std::filesystem::path database_path(const App& app) { return app.data_dir() / "brevano.db"; }

SqliteDb open_existing_database(const App& app) {
  std::filesystem::path path;
  try {
    // The data directory lookup can throw; that failure is reported and mapped to null like any
    // other.
    path = database_path(app);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to get app data dir: %s\n", e.what());
    return nullptr;
  }
  std::error_code ignored;
  // Checked before opening because open_native_connection passes SQLITE_OPEN_CREATE and would
  // otherwise create an empty file; an error from exists also counts as missing.
  if (!std::filesystem::exists(path, ignored)) return nullptr;
  try {
    return open_native_connection(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to open database: %s\n", e.what());
    return nullptr;
  }
}

SqliteDb open_native_connection(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  int status = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                               nullptr);
  // The handle is owned before the status check, so a handle that sqlite3_open_v2 hands back on
  // failure is closed by SqliteCloser when the throw unwinds.
  SqliteDb db(raw);
  if (status != SQLITE_OK) {
    throw std::runtime_error(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(status));
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  // Status values on this connection then carry extended codes rather than only the primary ones.
  sqlite3_extended_result_codes(db.get(), 1);
  return db;
}

SqliteStmt prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  return SqliteStmt(raw);
}

void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw std::runtime_error(text);
  }
}

}  // namespace brevano::framework
