// The SQL service: the migration ledger, the databases it refuses to touch,
// and the page commands (binding, answers, refusals, concurrent calls).
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "framework/bridge/handle.h"
#include "framework/handles.h"
#include "framework/sql.h"
#include "framework/sqlite.h"
#include "schema.h"
#include "temp_data_home.h"
#include "test_support.h"

namespace brevano {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

// Runs the statement on a raw connection and returns each row as text, so expected results compare
// as nested string vectors; SQL NULL becomes the literal "<null>" so it stays distinct from an
// empty string. Any step result other than SQLITE_ROW, whether done or an error, ends the loop.
Rows query(sqlite3* db, const std::string& sql) {
  auto stmt = framework::prepare(db, sql);
  Rows rows;
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(stmt.get()); ++c) {
      auto* text = sqlite3_column_text(stmt.get(), c);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Reads the whole file as raw bytes, so a refused database can be compared byte for byte before
// and after a start.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A private XDG_DATA_HOME, so the service's data directory is ours alone.
class SqlServiceTest : public ::testing::Test {
 protected:
  // Each test gets a fresh data home; db_path_ is where the service is expected to create the
  // database, inside the application's own directory under that home.
  void SetUp() override {
    data_home_.emplace("sql");
    home_ = data_home_->path();
    db_path_ = home_ / "com.dornvale.brevano" / "brevano.db";
  }
  // The app goes first so the service's connections are closed before the temporary data home is
  // removed underneath them.
  void TearDown() override {
    app_.reset();
    data_home_.reset();
  }

  // A process start: a new application whose build opens and migrates brevano.db.
  void start(std::vector<framework::Migration> migrations = schema_migrations()) {
    // The previous application is destroyed first, so its connections are closed before the new
    // build opens and migrates the same file; a refused database makes the build throw, which the
    // refusal tests catch.
    app_.reset();
    app_ = test::make_app();
    framework::register_sql_service(*app_, std::move(migrations));
  }

  // The call goes through the same page-call entry point the page uses; wait blocks until the
  // service answers, so each helper call is synchronous from the test's view.
  test::Answer call(const std::string& name, json args) {
    test::PendingCall pending(name, std::move(args));
    framework::handle_page_call(*app_, pending.call);
    return pending.wait();
  }
  // select or execute on brevano.db; "ok <json>" or "error <text>".
  std::string sql(const std::string& command, const std::string& query, json values = json::array()) {
    // Every call names the one configured database, so only the query and values differ between
    // cases.
    auto answer =
        call("plugin:sql|" + command, {{"db", "sqlite:brevano.db"}, {"query", query}, {"values", std::move(values)}});
    // Prefixing the outcome lets one string comparison check both success and the answer text.
    return (answer.ok ? "ok " : "error ") + answer.text;
  }

  fs::path home_, db_path_;
  std::optional<testing_support::TempDataHome> data_home_;
  std::unique_ptr<framework::App> app_;
};

// Writes each byte as two lowercase hex digits; digits holds the two characters plus the
// terminator snprintf needs. The lowercase form matches GLib's hex checksum strings compared
// below.
std::string hex(const void* data, std::size_t size) {
  std::string out;
  char digits[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<const unsigned char*>(data)[i]);
    out += digits;
  }
  return out;
}

TEST(MigrationChecksum, IsSha384OfTheTextBytes) {
  // FIPS 180-4 example "abc".
  auto digest = framework::migration_checksum("abc");
  EXPECT_EQ(hex(digest.data(), digest.size()),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
}

// The ledger is read in version order and matched row by row against the registered migrations, so
// row i must describe migrations[i].
TEST_F(SqlServiceTest, AFirstStartCreatesTheDirectoryFileAndEightLedgerRows) {
  start();
  ASSERT_TRUE(fs::exists(db_path_));
  auto db = framework::open_native_connection(db_path_);
  auto stmt = framework::prepare(db.get(),
                                 "SELECT version, description, success, checksum, execution_time, installed_on "
                                 "FROM _sqlx_migrations ORDER BY version");
  auto migrations = schema_migrations();
  std::size_t i = 0;
  // ASSERT_LT stops the test before indexing past the registered list if the ledger holds extra
  // rows.
  for (; sqlite3_step(stmt.get()) == SQLITE_ROW; ++i) {
    ASSERT_LT(i, migrations.size());
    const auto& migration = migrations[i];
    SCOPED_TRACE(migration.version);
    EXPECT_EQ(sqlite3_column_int64(stmt.get(), 0), migration.version);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 1)), migration.description.c_str());
    EXPECT_EQ(sqlite3_column_int64(stmt.get(), 2), 1);
    // The expected digest is computed independently with GLib's SHA-384 over the exact SQL bytes,
    // so the stored checksum is checked against a second implementation rather than
    // migration_checksum itself.
    GCharPtr expected(g_compute_checksum_for_data(
        G_CHECKSUM_SHA384, reinterpret_cast<const guchar*>(migration.sql.data()), migration.sql.size()));
    // The checksum must be stored as a blob of raw digest bytes; SHA-384 gives 48 bytes, which
    // hex() turns into 96 characters.
    EXPECT_EQ(sqlite3_column_type(stmt.get(), 3), SQLITE_BLOB);
    EXPECT_EQ(hex(sqlite3_column_blob(stmt.get(), 3), sqlite3_column_bytes(stmt.get(), 3)), expected.get());
    EXPECT_GT(sqlite3_column_int64(stmt.get(), 4), 0) << "execution_time is recorded after the commit";
    std::string installed = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 5));
    // Only the length is checked, since the actual start time is not known to the test.
    EXPECT_EQ(installed.size(), 19u) << installed;  // "YYYY-MM-DD HH:MM:SS"
  }
  // Checked after the loop so a ledger with fewer rows than registered migrations also fails.
  EXPECT_EQ(i, migrations.size());
}

// Everything the service refuses is found before it writes: the file stays
// byte for byte what it was, and the build fails with the reason.
TEST_F(SqlServiceTest, RefusedDatabasesFailTheBuildAndStayUntouched) {
  // Each case sets up the database one way: change edits a migrated database, file writes a file
  // instead, and registered edits the migration texts the refused start passes.
  struct Case {
    const char* name;
    std::function<void(sqlite3*)> change;  // on a fully migrated database; null: see `file`
    const char* file;                      // written instead of a migrated database
    std::function<void(std::vector<framework::Migration>&)> registered;
    const char* error;
  };
  // tamper turns a SQL string into a change that runs it on the migrated database after the app is
  // closed, so no service connection holds the file.
  auto tamper = [](const char* sql) { return [sql](sqlite3* db) { framework::exec(db, sql); }; };
  // Tampered digests use zeroblob(48), the same size as a real SHA-384 digest, so only the content
  // differs. Version 9 lies past the eight registered migrations. Deleting ledger row 1 makes the
  // service rerun create_prompts_table, which fails on the existing table and rolls back, so the
  // file still matches.
  const std::vector<Case> cases = {
      {"stored digest changed", tamper("UPDATE _sqlx_migrations SET checksum = zeroblob(48) WHERE version = 3"),
       nullptr, nullptr,
       "failed to open sqlite:brevano.db: migration 3 (add_diff_algorithm_to_prompts) was applied but its SQL "
       "text has changed since"},
      {"registered text changed by one space", nullptr, nullptr,
       [](auto& migrations) { migrations[5].sql.replace(migrations[5].sql.find(" ADD"), 1, "  "); },
       "migration 6 (add_routing_preferences_to_prompts) was applied but its SQL text has changed since"},
      {"version of a later release",
       tamper("INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
              "VALUES (9, 'later', TRUE, zeroblob(48), 1)"),
       nullptr, nullptr, "migration 9 was applied but is not known to this release"},
      {"interrupted migration", tamper("UPDATE _sqlx_migrations SET success = FALSE WHERE version = 2"), nullptr,
       nullptr, "migration 2 is recorded as interrupted (success is false)"},
      {"interrupted migration of a later release",
       tamper("INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) "
              "VALUES (9, 'later', FALSE, zeroblob(48), -1)"),
       nullptr, nullptr, "migration 9 is recorded as interrupted"},
      {"tables but no ledger", tamper("DROP TABLE _sqlx_migrations"), nullptr, nullptr,
       "the database holds prompt_runs but no migration ledger"},
      {"foreign database", nullptr, "", nullptr, "the database holds notes but no migration ledger"},
      {"ledger lost version 1 (its statement fails and rolls back)",
       tamper("DELETE FROM _sqlx_migrations WHERE version = 1"), nullptr, nullptr,
       "migration 1 (create_prompts_table) failed: error returned from database: (code: 1) table prompts already "
       "exists"},
      {"not a database", nullptr, "This is a text file, long enough to have a header of sixteen bytes.\n", nullptr,
       "file is not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the application directory gives each case a start from nothing.
    fs::remove_all(home_ / "com.dornvale.brevano");
    if (c.file) {
      fs::create_directories(db_path_.parent_path());
      // A non-empty file string is written as raw text; an empty string instead creates a real
      // SQLite database holding only an unrelated notes table and no ledger.
      if (*c.file) {
        std::ofstream(db_path_, std::ios::binary) << c.file;
      } else {
        framework::exec(framework::open_native_connection(db_path_).get(), "CREATE TABLE notes (text TEXT)");
      }
    } else {
      // A normal start builds a fully migrated database; closing the app before the change keeps
      // the service's connections out of the way.
      start();
      app_.reset();
      if (c.change) c.change(framework::open_native_connection(db_path_).get());
    }
    // The snapshot is taken after setup but before the refused start, so any write the refused
    // start makes shows up.
    const std::string before = file_bytes(db_path_);
    auto migrations = schema_migrations();
    // For example, migration 6 sits at index 5; doubling the space before its first " ADD" changes
    // its digest while the database keeps the old one.
    if (c.registered) c.registered(migrations);
    try {
      // A successful build is itself a failure here; the refusal must surface as an exception from
      // the build.
      start(migrations);
      ADD_FAILURE() << "the build succeeded";
    } catch (const std::exception& e) {
      // Only a substring is matched, so the message may carry context such as the leading "failed
      // to open sqlite:brevano.db:".
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    EXPECT_TRUE(file_bytes(db_path_) == before) << "the refused file was changed";
  }
}

TEST_F(SqlServiceTest, AFailedVersionLeavesNothingBehindAndTheEarlierOnesApplied) {
  auto migrations = schema_migrations();
  // Versions 1 and 2 are kept as registered, then a version 3 whose first statement succeeds and
  // whose second fails.
  migrations.resize(2);
  // The ALTER succeeds before the failing SELECT, so finding no half_done column below shows the
  // whole version rolled back as one unit.
  migrations.push_back({3, "broken", "ALTER TABLE prompts ADD COLUMN half_done TEXT;\nSELECT no_such_function();"});
  try {
    start(migrations);
    ADD_FAILURE() << "the build succeeded";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("migration 3 (broken) failed: error returned from database: (code: 1) "
                                         "no such function: no_such_function"),
              std::string::npos)
        << e.what();
  }
  {
    auto db = framework::open_native_connection(db_path_);
    // The two versions applied before the failure stay recorded.
    EXPECT_EQ(query(db.get(), "SELECT version FROM _sqlx_migrations ORDER BY version"), (Rows{{"1"}, {"2"}}));
    EXPECT_EQ(query(db.get(), "SELECT count(*) FROM pragma_table_info('prompts') WHERE name = 'half_done'"),
              (Rows{{"0"}}));
  }
  // The next start with the right texts carries on from version 3.
  start();
  auto db = framework::open_native_connection(db_path_);
  // Eight rows from 1 to 8 show the default texts applied versions 3 through 8 on top of the two
  // kept ones.
  EXPECT_EQ(query(db.get(), "SELECT count(*), min(version), max(version) FROM _sqlx_migrations"),
            (Rows{{"8", "1", "8"}}));
}

TEST_F(SqlServiceTest, OnlyTheConfiguredDatabaseCanBeUsed) {
  start();
  // load answers with the database name as a JSON string.
  EXPECT_EQ(call("plugin:sql|load", {{"db", "sqlite:brevano.db"}}).text, "\"sqlite:brevano.db\"");
  const std::string refused = " is not available; only sqlite:brevano.db can be used";
  // The names cover a relative escape, another file, an absolute path, a missing scheme and an
  // empty name; each of the four commands must refuse every one with the same message.
  for (const char* name : {"sqlite:../x.db", "sqlite:other.db", "sqlite:/tmp/x.db", "brevano.db", "sqlite:"}) {
    SCOPED_TRACE(name);
    for (const char* command : {"load", "select", "execute", "close"}) {
      auto answer = call(std::string("plugin:sql|") + command, {{"db", name}, {"query", "SELECT 1"}, {"values", {}}});
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.text, std::string("database ") + name + refused);
    }
  }
  // The data home holds only the single entry start() created, so no refused name made a file.
  EXPECT_EQ(std::distance(fs::directory_iterator(home_), fs::directory_iterator()), 1) << "a file was created";
  // Closing lets go of the connections; the database stays available.
  EXPECT_EQ(sql("select", "SELECT 1 AS one"), R"(ok [{"one":1}])");
  // close answers true both with a name and with no arguments, and the following select still
  // works.
  EXPECT_EQ(call("plugin:sql|close", {{"db", "sqlite:brevano.db"}}).text, "true");
  EXPECT_EQ(call("plugin:sql|close", json::object()).text, "true");
  EXPECT_EQ(sql("select", "SELECT 2 AS two"), R"(ok [{"two":2}])");
}

// execute answers [rows changed, last insert id]; select answers an array of objects keyed by
// column name.
TEST_F(SqlServiceTest, AnswersRowsAndCountsInThePagesShapes) {
  start();
  struct Case {
    const char* command;
    const char* query;
    json values;
    const char* expected;
  };
  // Values use $1..$4 placeholders; "order" is quoted because it is an SQL keyword.
  const std::string insert =
      "INSERT INTO prompts (id, name, prompt, \"order\", created_at, updated_at, temperature) "
      "VALUES ($1, $2, '', $3, 1, 1, $4)";
  // The cases run in order on one database: two inserts give insert ids 1 and 2, the blob
  // x'00ff10' comes back as the byte array [0,255,16], a SELECT through execute reports [0,0], and
  // a duplicate id fails with the extended code 1555.
  for (const auto& c : std::vector<Case>{
           {"execute", insert.c_str(), {"a", "First", 0, 0.7}, "ok [1,1]"},
           {"execute", insert.c_str(), {"b", "Second", 1, nullptr}, "ok [1,2]"},
           {"select", "SELECT id, \"order\", temperature, shortcut FROM prompts ORDER BY \"order\"", json::array(),
            R"(ok [{"id":"a","order":0,"temperature":0.7,"shortcut":null},)"
            R"({"id":"b","order":1,"temperature":null,"shortcut":null}])"},
           {"select", "SELECT 1 AS i, 2.5 AS r, 'text' AS s, NULL AS n, x'00ff10' AS b", json::array(),
            R"(ok [{"i":1,"r":2.5,"s":"text","n":null,"b":[0,255,16]}])"},
           {"select", "SELECT * FROM prompts WHERE id = $1", {"none"}, "ok []"},
           // Only this statement's own changes and insert id, whatever ran before on the connection.
           {"execute", "UPDATE prompts SET name = name || '!'", json::array(), "ok [2,0]"},
           {"execute", "SELECT * FROM prompts", json::array(), "ok [0,0]"},
           {"execute", "DELETE FROM prompts WHERE id = $1", {"missing"}, "ok [0,0]"},
           {"execute", "INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('a', 'x', '', 1, 1)",
            json::array(), "error error returned from database: (code: 1555) UNIQUE constraint failed: prompts.id"},
           {"select", "SELEC 1", json::array(),
            R"(error error returned from database: (code: 1) near "SELEC": syntax error)"},
       }) {
    SCOPED_TRACE(std::string(c.command) + " " + c.query);
    EXPECT_EQ(sql(c.command, c.query, c.values), c.expected);
  }
}

// Cases cover placeholders out of order and reused, how JSON values map to SQLite types, count
// mismatches in both directions, and the parameter styles other than $n that are refused.
TEST_F(SqlServiceTest, ValuesAreBoundByTheirNumberAndNeverSpliced) {
  start();
  struct Case {
    const char* query;
    json values;
    const char* expected;
  };
  // Booleans bind as integers 0 and 1; the int64 minimum stays an integer, but
  // 18446744073709551615 exceeds the int64 range and binds as real; arrays and objects bind as
  // their JSON text.
  for (const auto& c : std::vector<Case>{
           {"SELECT $2 AS second, $1 AS first", {"one", "two"}, R"(ok [{"second":"two","first":"one"}])"},
           {"SELECT $1 AS a, $1 AS again", {"x"}, R"(ok [{"a":"x","again":"x"}])"},
           {"SELECT $1 AS v, typeof($1) AS t", {nullptr}, R"(ok [{"v":null,"t":"null"}])"},
           {"SELECT $1 AS v, typeof($1) AS t", {true}, R"(ok [{"v":1,"t":"integer"}])"},
           {"SELECT $1 AS v, typeof($1) AS t", {false}, R"(ok [{"v":0,"t":"integer"}])"},
           {"SELECT $1 AS v, typeof($1) AS t", {-9223372036854775807LL - 1},
            R"(ok [{"v":-9223372036854775808,"t":"integer"}])"},
           {"SELECT $1 AS v, typeof($1) AS t", {1760000000123ULL}, R"(ok [{"v":1760000000123,"t":"integer"}])"},
           {"SELECT typeof($1) AS t", {18446744073709551615ULL}, R"(ok [{"t":"real"}])"},
           {"SELECT $1 AS v, typeof($1) AS t", {0.25}, R"(ok [{"v":0.25,"t":"real"}])"},
           {"SELECT $1 AS v, typeof($1) AS t", {"héllo"}, R"(ok [{"v":"héllo","t":"text"}])"},
           {"SELECT $1 AS v, typeof($1) AS t", {json::array({1, "a"})}, R"(ok [{"v":"[1,\"a\"]","t":"text"}])"},
           {"SELECT $1 AS v, typeof($1) AS t", {{{"k", "v"}}}, R"(ok [{"v":"{\"k\":\"v\"}","t":"text"}])"},
           {"SELECT $1 AS v", {"'; DROP TABLE prompts; --"}, R"(ok [{"v":"'; DROP TABLE prompts; --"}])"},
           {"SELECT $1 AS v", json::array(), "error the query uses $1 but 0 values were given"},
           {"SELECT $1 AS a, $3 AS c", {1, 2, 3}, "error value 2 is not used: the query has no $2"},
           {"SELECT $1 AS v", {1, 2}, "error value 2 is not used: the query has no $2"},
           {"SELECT $2 AS v", {1}, "error the query uses $2 but 1 value was given"},
           {"SELECT ? AS v", {1}, "error unsupported parameter `?` in the query; write parameters as $1, $2, ..."},
           {"SELECT :name AS v", {1},
            "error unsupported parameter `:name` in the query; write parameters as $1, $2, ..."},
           {"SELECT $01 AS v", {1}, "error unsupported parameter `$01` in the query; write parameters as $1, $2, ..."},
       }) {
    // The trace shows the query with its values dumped, since many cases share a query.
    SCOPED_TRACE(c.query + (" " + c.values.dump()));
    EXPECT_EQ(sql("select", c.query, c.values), c.expected);
  }
  // A value that looks like SQL is stored as text.
  const std::string evil = "'); DROP TABLE prompts; --";
  // The evil string lands in two columns as a plain value and the insert reports one row.
  EXPECT_EQ(sql("execute", "INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ($1, $2, $3, 1, 1)",
                {"p", evil, evil}),
            "ok [1,1]");
  // Reading the name back unchanged shows the text was stored verbatim and the prompts table still
  // exists.
  EXPECT_EQ(sql("select", "SELECT name FROM prompts"), "ok " + json::array({{{"name", evil}}}).dump());
}

TEST_F(SqlServiceTest, RefusesStatementsThatWouldLeaveTheOneStatementOrTheOneFile) {
  start();
  const std::string several = "error the query holds more than one SQL statement; send one statement per call";
  // ATTACH and VACUUM INTO both need an attached database slot, and the connection allows zero, so
  // both fail in the database itself.
  const std::string attached = "error error returned from database: (code: 1) too many attached databases - max 0";
  const std::string outside = (home_ / "outside.db").string();
  struct Case {
    const char* command;
    std::string query;
    json values;
    std::string expected;
  };
  // Comments and whitespace after a final semicolon do not count as a second statement, but an
  // empty query or one holding only a comment is refused.
  for (const auto& c : std::vector<Case>{
           {"execute", "DELETE FROM prompts WHERE id = $1; DROP TABLE prompts", {"x"}, several},
           {"select", "SELECT 1 AS a; SELECT 2 AS b", json::array(), several},
           {"execute", "SELECT 1;;DROP TABLE prompt_runs", json::array(), several},
           {"select", "SELECT 1 AS a; -- a comment\n/* and another */ ", json::array(), R"(ok [{"a":1}])"},
           {"select", "", json::array(), "error the query holds no SQL statement"},
           {"select", "-- nothing", json::array(), "error the query holds no SQL statement"},
           {"execute", "ATTACH DATABASE $1 AS other", {outside}, attached},
           {"execute", "VACUUM INTO $1", {outside}, attached},
       }) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(sql(c.command, c.query, c.values), c.expected);
  }
  // Neither refused statement created the outside file.
  EXPECT_FALSE(fs::exists(outside));
  // Both tables still exist, so no DROP that followed a first statement ran.
  EXPECT_EQ(sql("select", "SELECT count(*) AS n FROM sqlite_master WHERE name IN ('prompts', 'prompt_runs')"),
            R"(ok [{"n":2}])");
}

TEST_F(SqlServiceTest, ReadsAnswerWhileAWriteWaitsForTheLock) {
  start();
  const std::string insert =
      "INSERT INTO prompt_runs (id, prompt_name, prompt_text, input_text, result_text, provider, model, created_at) "
      "VALUES ($1, 'P', 't', 'in', 'out', 'openai', 'm', 1)";
  // Another writer (a native connection) holds the write lock with a row not yet committed.
  auto native = framework::open_native_connection(db_path_);
  // BEGIN IMMEDIATE takes the write lock at once, and the uncommitted insert that follows must
  // stay invisible to the service's reads.
  framework::exec(native.get(), "BEGIN IMMEDIATE");
  framework::exec(native.get(), "INSERT INTO prompt_runs (id, prompt_name, prompt_text, input_text, result_text, "
                                "provider, model, created_at) VALUES ('native', 'P', 't', 'i', 'o', 'openai', 'm', 1)");

  // The write is dispatched but not waited on; it has to wait for the native connection's lock.
  test::PendingCall write("plugin:sql|execute", {{"db", "sqlite:brevano.db"}, {"query", insert}, {"values", {"page"}}});
  framework::handle_page_call(*app_, write.call);
  std::vector<std::unique_ptr<test::PendingCall>> reads;
  // Two reads dispatched after the write must still answer within two seconds, so they are not
  // queued behind the waiting write.
  for (int i = 0; i < 2; ++i) {
    reads.push_back(std::make_unique<test::PendingCall>(
        "plugin:sql|select",
        json{{"db", "sqlite:brevano.db"}, {"query", "SELECT count(*) AS n FROM prompt_runs"}, {"values", json::array()}}));
    framework::handle_page_call(*app_, reads.back()->call);
  }
  for (auto& read : reads) {
    auto answer = read->wait(std::chrono::seconds(2));
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"([{"n":0}])") << "reads see the last committed state";
  }
  // A zero-length wait that times out shows the write was still pending after both reads had
  // answered.
  EXPECT_EQ(write.future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the write did not wait for the lock";

  // Committing releases the lock, so the waiting write can finish.
  framework::exec(native.get(), "COMMIT");
  auto written = write.wait(std::chrono::seconds(5));
  // One row changed, and insert id 2 because the committed native row took rowid 1.
  EXPECT_EQ(written.text, "[1,2]");
  EXPECT_EQ(sql("select", "SELECT id FROM prompt_runs ORDER BY id"), R"(ok [{"id":"native"},{"id":"page"}])");
}

TEST_F(SqlServiceTest, ATransactionLeftOpenByAPageEndsWithItsCall) {
  start();
  // A page can open a transaction itself through execute, which reports no changes.
  EXPECT_EQ(sql("execute", "BEGIN IMMEDIATE"), "ok [0,0]");
  EXPECT_EQ(sql("execute", "INSERT INTO prompts (id, name, prompt, created_at, updated_at) VALUES ('a', 'n', '', 1, 1)"),
            "ok [1,1]");
  // Had the open transaction gone back into the pool, the insert would sit
  // in it uncommitted, holding the write lock.
  auto native = framework::open_native_connection(db_path_);
  // The native connection sees the row, so the insert was committed when its call ended.
  EXPECT_EQ(query(native.get(), "SELECT id FROM prompts"), (Rows{{"a"}}));
  // Taking the write lock from a native connection checks that no service connection still holds
  // it.
  framework::exec(native.get(), "BEGIN IMMEDIATE; ROLLBACK;");
}

}  // namespace
}  // namespace brevano
