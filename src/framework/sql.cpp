/*
 * Opens, migrates and serves the SQLite databases named in the app's configuration to page
 * commands. At registration, each database's ledger of applied migrations is checked by reading
 * only. The database is then brought up to date with one transaction per migration and switched to
 * WAL. A ConnectionPool per database then lends connections to the select and execute commands.
 * Each command prepares exactly one statement, binds JSON values to $1, $2, ... by name, and
 * returns rows as JSON objects or a pair of change count and last row id. The shared SqlService is
 * kept alive by the command closures and by an exit hook that closes idle connections.
 */
#include "framework/sql.h"

#include <glib.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include "framework/app.h"

namespace brevano::framework {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kDatabasePrefix = "sqlite:";
// SHA-384 digests are 48 bytes, and migration_checksum sizes its buffer to this.
constexpr std::size_t kChecksumBytes = 48;
// Idle connections kept per database; busier moments open more and close them after.
constexpr std::size_t kMaxIdleConnections = 4;

// The ledger layout is shared with databases written by earlier installations.
const char* const kCreateLedger = R"sql(CREATE TABLE _sqlx_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
))sql";

// SQLite's own text, with its extended result code.
std::string database_error(sqlite3* db) {
  return "error returned from database: (code: " + std::to_string(sqlite3_extended_errcode(db)) + ") " +
         sqlite3_errmsg(db);
}

void run_script(sqlite3* db, const std::string& sql) {
  // sqlite3_exec runs each statement of the text in turn, so multi-statement migration scripts
  // work here; the first failure stops it.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(database_error(db));
  }
}

SqliteStmt prepare_or_throw(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error(database_error(db));
  }
  return SqliteStmt(raw);
}

std::string version_label(const Migration& migration) {
  return "migration " + std::to_string(migration.version) + " (" + migration.description + ")";
}

// ---------------------------------------------------------------------------
// Migrations
// ---------------------------------------------------------------------------

struct LedgerRow {
  std::int64_t version = 0;
  bool success = false;
  std::vector<unsigned char> checksum;
};

bool ledger_exists(sqlite3* db) {
  auto stmt = prepare_or_throw(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  sqlite3_bind_text(stmt.get(), 1, kMigrationLedger.data(), static_cast<int>(kMigrationLedger.size()),
                    SQLITE_STATIC);
  // One step is enough: SQLITE_ROW means the table exists, SQLITE_DONE means it does not, and
  // anything else is an error.
  int status = sqlite3_step(stmt.get());
  if (status != SQLITE_ROW && status != SQLITE_DONE) throw std::runtime_error(database_error(db));
  return status == SQLITE_ROW;
}

// Any table, index, view or trigger apart from SQLite's internal ones.
std::optional<std::string> first_schema_object(sqlite3* db) {
  // ESCAPE makes the underscore literal, so only names beginning with "sqlite_" are skipped;
  // tables sort first, then names, so the reported object is stable.
  auto stmt = prepare_or_throw(
      db, R"sql(SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite\_%' ESCAPE '\'
                ORDER BY type <> 'table', name LIMIT 1)sql");
  int status = sqlite3_step(stmt.get());
  if (status == SQLITE_DONE) return std::nullopt;
  if (status != SQLITE_ROW) throw std::runtime_error(database_error(db));
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)));
}

std::vector<LedgerRow> read_ledger(sqlite3* db) {
  auto stmt = prepare_or_throw(db, "SELECT version, success, checksum FROM _sqlx_migrations ORDER BY version");
  std::vector<LedgerRow> rows;
  int status;
  while ((status = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    LedgerRow row;
    row.version = sqlite3_column_int64(stmt.get(), 0);
    // A NULL or non-integer success value counts as false, so check_ledger refuses that row as
    // interrupted.
    row.success = sqlite3_column_type(stmt.get(), 1) == SQLITE_INTEGER && sqlite3_column_int64(stmt.get(), 1) != 0;
    // A non-blob checksum leaves the vector empty, which never equals a 48-byte digest.
    if (sqlite3_column_type(stmt.get(), 2) == SQLITE_BLOB) {
      auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt.get(), 2));
      row.checksum.assign(bytes, bytes + sqlite3_column_bytes(stmt.get(), 2));
    }
    rows.push_back(std::move(row));
  }
  if (status != SQLITE_DONE) throw std::runtime_error(database_error(db));
  return rows;
}

// Everything that makes us refuse the database, found by reading only, so a
// refused file is left exactly as it was. Returns the applied versions.
std::set<std::int64_t> check_ledger(const std::vector<LedgerRow>& ledger, const std::vector<Migration>& migrations) {
  // Interrupted rows are checked in a pass of their own, so they are reported before unknown or
  // changed versions.
  for (const auto& row : ledger) {
    if (!row.success) {
      throw std::runtime_error("migration " + std::to_string(row.version) +
                               " is recorded as interrupted (success is false); the database needs repair");
    }
  }
  std::map<std::int64_t, const Migration*> known;
  for (const auto& migration : migrations) known.emplace(migration.version, &migration);
  std::set<std::int64_t> applied;
  for (const auto& row : ledger) {
    auto it = known.find(row.version);
    if (it == known.end()) {
      throw std::runtime_error("migration " + std::to_string(row.version) +
                               " was applied but is not known to this release (a database of a later release?)");
    }
    // Digests of the SQL text are compared, so any byte change to an applied migration is refused,
    // whitespace included.
    if (row.checksum != migration_checksum(it->second->sql)) {
      throw std::runtime_error(version_label(*it->second) + " was applied but its SQL text has changed since");
    }
    applied.insert(row.version);
  }
  return applied;
}

void apply_migration(sqlite3* db, const Migration& migration, bool create_ledger) {
  auto started = std::chrono::steady_clock::now();
  try {
    // BEGIN IMMEDIATE takes the write lock before any of the migration runs.
    run_script(db, "BEGIN IMMEDIATE");
    // A new ledger goes in with the first migration, so a failed first start
    // leaves the file as empty as it found it.
    if (create_ledger) run_script(db, kCreateLedger);
    run_script(db, migration.sql);
    auto insert = prepare_or_throw(db,
                                   "INSERT INTO _sqlx_migrations (version, description, success, checksum, "
                                   "execution_time) VALUES (?1, ?2, TRUE, ?3, -1)");
    auto checksum = migration_checksum(migration.sql);
    sqlite3_bind_int64(insert.get(), 1, migration.version);
    sqlite3_bind_text(insert.get(), 2, migration.description.c_str(), static_cast<int>(migration.description.size()),
                      SQLITE_STATIC);
    // SQLITE_STATIC holds because checksum and migration both outlive the step.
    sqlite3_bind_blob(insert.get(), 3, checksum.data(), static_cast<int>(checksum.size()), SQLITE_STATIC);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) throw std::runtime_error(database_error(db));
    run_script(db, "COMMIT");
  } catch (const std::exception& e) {
    // Some errors end the transaction themselves; otherwise undo it here.
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    // For example: "migration 3 (add index) failed: error returned from database: ...".
    throw std::runtime_error(version_label(migration) + " failed: " + e.what());
  }
  // The measured time covers the whole transaction including COMMIT, in nanoseconds.
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  auto update = prepare_or_throw(db, "UPDATE _sqlx_migrations SET execution_time = ?1 WHERE version = ?2");
  sqlite3_bind_int64(update.get(), 1, static_cast<std::int64_t>(elapsed.count()));
  sqlite3_bind_int64(update.get(), 2, migration.version);
  // This runs after COMMIT, so a failure leaves the migration applied with execution_time still
  // -1.
  if (sqlite3_step(update.get()) != SQLITE_DONE) {
    throw std::runtime_error("recording the execution time of " + version_label(migration) + " failed: " +
                             database_error(db));
  }
}

// WAL lets the statistics reads run while a run is being recorded. The mode
// is kept in the file, so this only writes on the first start.
void use_write_ahead_log(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  std::string mode;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &raw, nullptr) == SQLITE_OK) {
    SqliteStmt stmt(raw);
    if (sqlite3_step(stmt.get()) == SQLITE_ROW) mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
  }
  if (mode != "wal") {
    // Not fatal: readers then wait for writers, within the lock wait.
    std::fprintf(stderr, "Could not switch the database to WAL journal mode: %s\n", sqlite3_errmsg(db));
  }
}

// ---------------------------------------------------------------------------
// Statements of the page commands
// ---------------------------------------------------------------------------

// N of a "$N" parameter name, written the canonical way ("$01" is not $1).
std::optional<std::size_t> dollar_number(const char* name) {
  // Example: "$1" and "$12" pass; "$01", "$0", "?1", ":a" and a null name give nullopt.
  if (name == nullptr || name[0] != '$' || name[1] < '1' || name[1] > '9') return std::nullopt;
  std::string_view digits(name + 1);
  std::size_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // from_chars stops at the first non-digit, so "$1a" leaves end short and is refused; a number
  // too large for size_t gives an error.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

// Exactly one statement: whatever follows it must be whitespace or comments,
// which SQLite prepares to no statement at all.
SqliteStmt prepare_single(sqlite3* db, const std::string& query) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  // tail receives the position just after the first statement.
  if (sqlite3_prepare_v2(db, query.c_str(), static_cast<int>(query.size()), &raw, &tail) != SQLITE_OK) {
    throw CommandError(database_error(db));
  }
  SqliteStmt stmt(raw);
  // Text of only whitespace or comments prepares without error to a null statement.
  if (!stmt) throw CommandError("the query holds no SQL statement");
  const char* end = query.c_str() + query.size();
  if (tail != nullptr && tail < end) {
    sqlite3_stmt* next_raw = nullptr;
    // Preparing the rest shows whether more follows; a prepare error there also counts as extra
    // content, so "SELECT 1; junk" is refused.
    int status = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next_raw, nullptr);
    SqliteStmt next(next_raw);
    if (status != SQLITE_OK || next) {
      throw CommandError("the query holds more than one SQL statement; send one statement per call");
    }
  }
  return stmt;
}

void bind_value(sqlite3* db, sqlite3_stmt* stmt, int index, const Json& value) {
  int status;
  switch (value.type()) {
    case Json::value_t::null:
      status = sqlite3_bind_null(stmt, index);
      break;
    case Json::value_t::boolean:
      // SQLite has no boolean type, so true and false are stored as 1 and 0.
      status = sqlite3_bind_int64(stmt, index, value.get<bool>() ? 1 : 0);
      break;
    case Json::value_t::number_integer:
      status = sqlite3_bind_int64(stmt, index, value.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned: {
      auto number = value.get<std::uint64_t>();
      // Values above INT64_MAX, such as 2^63, are bound as doubles and can lose precision beyond
      // 53 bits.
      status = number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(number))
                   : sqlite3_bind_double(stmt, index, static_cast<double>(number));
      break;
    }
    case Json::value_t::number_float:
      status = sqlite3_bind_double(stmt, index, value.get<double>());
      break;
    case Json::value_t::string: {
      // The values outlive the statement, so SQLite may read the text in place.
      const auto& text = value.get_ref<const std::string&>();
      status = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
      break;
    }
    default: {
      // Arrays and objects are bound as their compact JSON text, with invalid UTF-8 replaced
      // rather than thrown on. text dies at the end of this case, so SQLITE_TRANSIENT has SQLite
      // copy it.
      auto text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
      status = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
  }
  if (status != SQLITE_OK) throw CommandError(database_error(db));
}

// Values go to the statement's $1, $2, ... by name, never into its text; a
// parameter without a value or a value without a parameter is a caller's
// mistake and refused rather than bound as NULL or dropped.
void bind_values(sqlite3* db, sqlite3_stmt* stmt, const Json& values) {
  // Any JSON other than an array counts as zero values.
  const std::size_t given = values.is_array() ? values.size() : 0;
  // First pass: every parameter is checked before anything is bound. Example: a query using $1 and
  // $3 with 2 values fails on $3.
  for (int p = 1; p <= sqlite3_bind_parameter_count(stmt); ++p) {
    const char* name = sqlite3_bind_parameter_name(stmt, p);
    auto number = dollar_number(name);
    if (!number) {
      throw CommandError(std::string("unsupported parameter `") + (name ? name : "?") +
                         "` in the query; write parameters as $1, $2, ...");
    }
    if (*number > given) {
      throw CommandError("the query uses $" + std::to_string(*number) + " but " + std::to_string(given) +
                         (given == 1 ? " value was" : " values were") + " given");
    }
  }
  // Second pass: each value is bound by its name. A value with no matching parameter, such as a
  // third value for a query using only $1 and $2, is refused. A $1 used twice has one index, so it
  // is bound once.
  for (std::size_t i = 0; i < given; ++i) {
    std::string name = "$" + std::to_string(i + 1);
    int index = sqlite3_bind_parameter_index(stmt, name.c_str());
    if (index == 0) throw CommandError("value " + std::to_string(i + 1) + " is not used: the query has no " + name);
    bind_value(db, stmt, index, values[i]);
  }
}

OrderedJson column_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      // The byte count is used, so text with embedded NUL bytes is kept whole.
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    }
    case SQLITE_BLOB: {
      auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
      OrderedJson array = OrderedJson::array();
      // A blob becomes an array of byte numbers from 0 to 255.
      for (int i = 0, n = sqlite3_column_bytes(stmt, column); i < n; ++i) array.push_back(bytes[i]);
      return array;
    }
    default:
      // SQLITE_NULL maps to JSON null.
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// The service
// ---------------------------------------------------------------------------

// Connections of one database. A call takes one for itself and gives it back
// when done, so no two threads ever use a connection at the same time.
class ConnectionPool {
 public:
  explicit ConnectionPool(std::filesystem::path path) : path_(std::move(path)) {}

  class Lease {
   public:
    Lease(ConnectionPool& pool, SqliteDb db) : pool_(pool), db_(std::move(db)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    // Because give_back runs in the destructor, the connection returns even when a command throws.
    ~Lease() { pool_.give_back(std::move(db_)); }
    sqlite3* get() const { return db_.get(); }

   private:
    ConnectionPool& pool_;
    SqliteDb db_;
  };

  // The most recently returned idle connection is reused. Otherwise a new connection is opened
  // outside the lock, so other callers don't wait on the file open; the number of open connections
  // is not capped.
  Lease acquire() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        SqliteDb db = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(db));
      }
    }
    try {
      return Lease(*this, open_service_connection(path_));
    } catch (const std::exception& e) {
      throw CommandError(std::string("error opening the database: ") + e.what());
    }
  }

  void close_idle() {
    std::vector<SqliteDb> closing;
    // closing is declared before the lock, so the swapped-out connections are destroyed, and so
    // closed, after the mutex is released.
    std::lock_guard lock(mutex_);
    closing.swap(idle_);
  }

 private:
  void give_back(SqliteDb db) noexcept {
    // A transaction a page began must not leak into the next call: closing
    // the connection rolls it back.
    if (!db || !sqlite3_get_autocommit(db.get())) return;
    std::lock_guard lock(mutex_);
    // Past kMaxIdleConnections, db is destroyed at return, which closes it.
    if (idle_.size() < kMaxIdleConnections) idle_.push_back(std::move(db));
  }

  std::filesystem::path path_;
  std::mutex mutex_;
  std::vector<SqliteDb> idle_;
};

struct SqlService {
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, std::unique_ptr<ConnectionPool>, std::less<>> databases;

  // Only the configured databases: a page cannot open or create other files.
  ConnectionPool& pool(std::string_view name) const {
    auto it = databases.find(name);
    if (it == databases.end()) {
      std::string known;
      // Example message: "only sqlite:a.db, sqlite:b.db can be used".
      for (const auto& [configured, _] : databases) known += (known.empty() ? "" : ", ") + configured;
      throw CommandError("database " + std::string(name) + " is not available; only " + known + " can be used");
    }
    return *it->second;
  }
};

std::filesystem::path configured_path(const App& app, const std::string& name) {
  std::filesystem::path file;
  if (name.starts_with(kDatabasePrefix)) file = name.substr(kDatabasePrefix.size());
  // Only a bare file name is accepted. "sqlite:app.db" maps to data_dir/app.db, while
  // "sqlite:sub/app.db", "sqlite:..", "sqlite:" and names without the prefix throw.
  if (file.empty() || file != file.filename() || file == "." || file == "..") {
    throw std::runtime_error("unsupported database name " + name + " (expected sqlite:<file name>)");
  }
  return app.data_dir() / file;
}

Json values_of(const CommandContext& ctx) {
  // A missing values argument becomes an empty array, so a query without parameters needs none.
  return ctx.args.has("values") ? Json(ctx.args.record("values")) : Json::array();
}

}  // namespace

std::vector<unsigned char> migration_checksum(std::string_view sql) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA384),
                                                                  g_checksum_free);
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(sql.data()), static_cast<gssize>(sql.size()));
  std::vector<unsigned char> digest(kChecksumBytes);
  gsize length = digest.size();
  // length comes back as the number of bytes written, and the vector is trimmed to it.
  g_checksum_get_digest(checksum.get(), digest.data(), &length);
  digest.resize(length);
  return digest;
}

void migrate_database(const std::filesystem::path& path, const std::vector<Migration>& migrations) {
  // Versions must be strictly ascending, which also rules out duplicates, because migrations are
  // applied in list order.
  for (std::size_t i = 1; i < migrations.size(); ++i) {
    if (migrations[i].version <= migrations[i - 1].version) {
      throw std::logic_error("migrations must be registered in ascending version order");
    }
  }
  std::filesystem::create_directories(path.parent_path());
  SqliteDb db = open_native_connection(path);

  std::set<std::int64_t> applied;
  // With a ledger, the whole ledger is checked before anything is written; without one, the file
  // must hold no schema objects.
  bool has_ledger = ledger_exists(db.get());
  if (has_ledger) {
    applied = check_ledger(read_ledger(db.get()), migrations);
  } else if (auto object = first_schema_object(db.get())) {
    // Version 1 would fail on it anyway; refusing here keeps the file untouched.
    throw std::runtime_error("the database holds " + *object +
                             " but no migration ledger; it was not written by this application");
  }

  for (const auto& migration : migrations) {
    if (applied.contains(migration.version)) continue;
    // Only the first migration applied creates the ledger; has_ledger is true for every later one.
    apply_migration(db.get(), migration, !has_ledger);
    has_ledger = true;
  }
  // WAL is set after migrating, so on a first start the migrations run in the file's earlier
  // journal mode.
  use_write_ahead_log(db.get());
}

SqliteDb open_service_connection(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  // Without SQLITE_OPEN_CREATE the file must already exist, which migrate_database ensures at
  // registration. NOMUTEX drops SQLite's per-connection locking and relies on the pool lending
  // each connection to one thread at a time.
  int status = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  SqliteDb db(raw);
  if (status != SQLITE_OK) throw std::runtime_error(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(status));
  // A lock held by another connection is waited on for up to kBusyTimeoutMs before the call
  // reports busy.
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  // Extended codes let database_error report the specific cause.
  sqlite3_extended_result_codes(db.get(), 1);
  // Pages reach this connection; keep them inside brevano.db: no ATTACH or
  // VACUUM INTO another file, no direct edits of the schema table.
  sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  return db;
}

OrderedJson select_rows(sqlite3* db, const std::string& query, const Json& values) {
  auto stmt = prepare_single(db, query);
  bind_values(db, stmt.get(), values);
  const int columns = sqlite3_column_count(stmt.get());
  std::vector<std::string> names;
  // Names are read once. Duplicate column names, such as two columns called id, share one key in
  // the row object, and the last value wins.
  for (int c = 0; c < columns; ++c) names.emplace_back(sqlite3_column_name(stmt.get(), c));
  OrderedJson rows = OrderedJson::array();
  int status;
  while ((status = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    OrderedJson row = OrderedJson::object();
    for (int c = 0; c < columns; ++c) row[names[c]] = column_value(stmt.get(), c);
    rows.push_back(std::move(row));
  }
  if (status != SQLITE_DONE) throw CommandError(database_error(db));
  return rows;
}

OrderedJson execute_statement(sqlite3* db, const std::string& query, const Json& values) {
  auto stmt = prepare_single(db, query);
  bind_values(db, stmt.get(), values);
  // Counted around this statement only: the connection's own counters still
  // hold whatever an earlier call on it did.
  sqlite3_set_last_insert_rowid(db, 0);
  const auto changes_before = sqlite3_total_changes64(db);
  int status;
  // Any rows the statement yields are stepped through and discarded.
  while ((status = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  if (status != SQLITE_DONE) throw CommandError(database_error(db));
  // Returns [changes, last row id]; example: a total of 10 before and 13 after gives 3 changes.
  return OrderedJson::array({sqlite3_total_changes64(db) - changes_before, sqlite3_last_insert_rowid(db)});
}

void register_sql_service(App& app, std::vector<Migration> migrations) {
  auto service = std::make_shared<SqlService>();
  // Every configured database is migrated before any command is added, and a failure escapes
  // registration with the database name attached.
  for (const auto& name : app.config().sql_preload) {
    auto path = configured_path(app, name);
    try {
      migrate_database(path, migrations);
    } catch (const std::exception& e) {
      throw std::runtime_error("failed to open " + name + ": " + e.what());
    }
    // insert_or_assign means a name listed twice is migrated twice and keeps the later pool.
    service->databases.insert_or_assign(name, std::make_unique<ConnectionPool>(path));
  }
  // Closing the last connection checkpoints the write-ahead log into the file.
  app.add_exit_hook([service] {
    for (auto& [_, pool] : service->databases) pool->close_idle();
  });

  auto& table = app.plugin_commands();
  table.add(CommandSpec{"plugin:sql|load", RunsOn::Task, {text_arg("db")},
                        [service](const CommandContext& ctx) -> OrderedJson {
                          const auto& name = ctx.args.text("db");
                          // Only checks that the name is configured; nothing is opened.
                          service->pool(name);
                          return name;
                        }});
  table.add(CommandSpec{"plugin:sql|select", RunsOn::Task,
                        {text_arg("db"), text_arg("query"), list_arg("values", true)},
                        [service](const CommandContext& ctx) -> OrderedJson {
                          // The lease lives until the handler returns, after the result has been
                          // built.
                          auto connection = service->pool(ctx.args.text("db")).acquire();
                          return select_rows(connection.get(), ctx.args.text("query"), values_of(ctx));
                        }});
  table.add(CommandSpec{"plugin:sql|execute", RunsOn::Task,
                        {text_arg("db"), text_arg("query"), list_arg("values", true)},
                        [service](const CommandContext& ctx) -> OrderedJson {
                          auto connection = service->pool(ctx.args.text("db")).acquire();
                          return execute_statement(connection.get(), ctx.args.text("query"), values_of(ctx));
                        }});
  // The database stays available: both pages share it, so closing only lets
  // go of the idle connections, and the next call opens a new one.
  table.add(CommandSpec{"plugin:sql|close", RunsOn::Task, {text_arg("db", true)},
                        [service](const CommandContext& ctx) -> OrderedJson {
                          if (auto name = ctx.args.optional_text("db")) {
                            // An unconfigured name throws here as well.
                            service->pool(*name).close_idle();
                          } else {
                            for (auto& [_, pool] : service->databases) pool->close_idle();
                          }
                          return true;
                        }});
}

}  // namespace brevano::framework
