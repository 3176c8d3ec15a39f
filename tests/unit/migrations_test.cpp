// The one-time import of the legacy prompt list and its version tracking.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "framework/bridge/handle.h"
#include "framework/sqlite.h"
#include "framework/store.h"
#include "data_migration.h"
#include "migrations.h"
#include "schema.h"
#include "temp_data_home.h"
#include "test_support.h"

namespace brevano {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// A private XDG_DATA_HOME with a migrated brevano.db, and an application
// whose store service resolves against it.
class LegacyImport : public ::testing::Test {
 protected:
  // Order matters: the data directory and a brevano.db with every schema migration applied must
  // exist before start(), because the import opens that database to insert into prompts.
  void SetUp() override {
    data_home_.emplace("import");
    home_ = data_home_->path();
    data_ = home_ / "com.dornvale.brevano";
    fs::create_directories(data_);
    auto db = framework::open_native_connection(data_ / "brevano.db");
    for (const auto& migration : schema_migrations()) framework::exec(db.get(), migration.sql);
    start();
  }
  // The app is released before the temporary data home is dropped.
  void TearDown() override {
    app_.reset();
    data_home_.reset();
  }

  // A new process start: a fresh application with its own store registry.
  void start() {
    // Tests that edit settings.json call app_.reset() before writing and start() after it, so the
    // edit is made while no app is alive and the new app is the first to read it.
    app_.reset();
    app_ = test::make_app();
    framework::register_store_service(*app_);
    // Registers the commands that command() calls by name, such as get_migration_status.
    install_migration_commands(*app_);
  }

  // Binary mode writes the text byte for byte, so the import sees exactly these bytes.
  void write(const std::string& name, const std::string& text) { std::ofstream(data_ / name, std::ios::binary) << text; }
  std::string read(const std::string& name) {
    std::ifstream in(data_ / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  struct Run {
    std::optional<std::string> error;
    std::string out;
    std::string err;
  };
  // Captures everything run_migrations prints. Tests compare stdout exactly, so any extra line
  // fails them. error stays empty on success and holds the message on failure.
  Run run_import() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Run run;
    run.error = run_migrations(*app_);
    run.out = ::testing::internal::GetCapturedStdout();
    run.err = ::testing::internal::GetCapturedStderr();
    return run;
  }

  // Rows of `prompts` as JSON objects, in id order.
  ordered_json rows() {
    auto db = framework::open_native_connection(data_ / "brevano.db");
    auto statement = framework::prepare(db.get(), "SELECT * FROM prompts ORDER BY id");
    ordered_json out = ordered_json::array();
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
      // ordered_json keeps keys in the table's column order, which the exact dump comparisons
      // depend on.
      ordered_json row;
      for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
        const char* name = sqlite3_column_name(statement.get(), i);
        // Each column keeps its SQLite storage type, so an integer 1 and a text "1" dump
        // differently and the expected JSON also checks stored types.
        switch (sqlite3_column_type(statement.get(), i)) {
          case SQLITE_INTEGER: row[name] = sqlite3_column_int64(statement.get(), i); break;
          case SQLITE_FLOAT: row[name] = sqlite3_column_double(statement.get(), i); break;
          case SQLITE_NULL: row[name] = nullptr; break;
          default: row[name] = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), i));
        }
      }
      out.push_back(row);
    }
    return out;
  }

  // Sends the named page call with an empty argument object and waits for the answer. Returns "ok
  // " or "error " followed by the answer text, so a test compares one string.
  std::string command(const std::string& name) {
    test::PendingCall pending(name, nlohmann::json::object());
    framework::handle_page_call(*app_, pending.call);
    auto answer = pending.wait();
    return (answer.ok ? "ok " : "error ") + answer.text;
  }

  fs::path home_, data_;
  std::optional<testing_support::TempDataHome> data_home_;
  std::unique_ptr<framework::App> app_;
};

// Wall-clock milliseconds since the epoch, used to bracket the created_at time written by the
// import.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// With no prompts.json, the import still counts as done: the version goes from 0 to 1 in
// settings.json as an integer. A second start with a fresh app finds nothing to do and prints
// nothing.
TEST_F(LegacyImport, FreshInstallIsMarkedDoneAndTheNextStartPrintsNothing) {
  EXPECT_EQ(command("get_migration_status"), R"(ok {"current_version":0,"target_version":1,"is_current":false})");
  auto run = run_import();
  EXPECT_FALSE(run.error);
  EXPECT_EQ(run.out,
            "Running migrations from version 0 to 1\n"
            "Starting prompts migration to SQLite...\n"
            "No prompts to migrate or error loading: No prompts key in store\n"
            "Migrations complete\n");
  EXPECT_EQ(ordered_json::parse(read("settings.json")).at("schema_version").dump(), "1");
  EXPECT_EQ(command("get_migration_status"), R"(ok {"current_version":1,"target_version":1,"is_current":true})");

  start();
  auto again = run_import();
  EXPECT_FALSE(again.error);
  EXPECT_EQ(again.out, "");
}

// Row b is seeded directly, then four entries are imported. a goes in with all its fields, b is
// skipped because its id exists, c is skipped because its name is only white space, and the
// quote-laden id is stored as plain data. The unknown key extra is ignored.
TEST_F(LegacyImport, ImportsEntriesOnceAndSkipsExistingAndBlankOnes) {
  {
    auto db = framework::open_native_connection(data_ / "brevano.db");
    framework::exec(db.get(), "INSERT INTO prompts (id, name, prompt, created_at, updated_at) "
                              "VALUES ('b', 'kept', 'original', 5, 6)");
  }
  write("prompts.json", R"({"prompts": [
    {"id": "a", "name": "Fix", "prompt": "Fix {{input}}", "order": 2, "shortcut": "Alt+F", "provider": "openrouter",
     "model": "m", "showDiff": true, "useSelectedText": false, "createdAt": 100, "updatedAt": 200, "extra": [1]},
    {"id": "b", "name": "Dup", "prompt": "changed"},
    {"id": "c\"q", "name": " \t\u3000 "},
    {"id": "x'); DROP TABLE prompts; --", "name": "Quote's"}
  ]})");
  auto run = run_import();
  EXPECT_FALSE(run.error);
  EXPECT_EQ(run.out,
            "Running migrations from version 0 to 1\n"
            "Starting prompts migration to SQLite...\n"
            "Migrating 4 prompts...\n"
            "Migrated prompt: a\n"
            "Prompt b already exists, skipping\n"
            "Skipping prompt with empty name: \"c\\\"q\"\n"
            "Migrated prompt: x'); DROP TABLE prompts; --\n"
            "Prompts migration complete\n"
            "Migrations complete\n");
  auto table = rows();
  ASSERT_EQ(table.size(), 3u);
  // Columns the legacy entry has no value for take their defaults, for example diff_mode "inline"
  // and a null temperature; booleans are stored as 1 and 0.
  EXPECT_EQ(table[0].dump(),
            R"({"id":"a","name":"Fix","prompt":"Fix {{input}}","order":2,"shortcut":"Alt+F","provider":"openrouter",)"
            R"("model":"m","show_diff":1,"use_selected_text":0,"created_at":100,"updated_at":200,"diff_mode":"inline",)"
            R"("diff_algorithm":"word","minimal_mode":0,"routing_sort":"default","pinned_provider":null,)"
            R"("temperature":null,"top_p":null,"max_tokens":null})");
  EXPECT_EQ(table[1]["prompt"], "original");  // an existing row is never overwritten
  EXPECT_EQ(table[2]["name"], "Quote's");

  // The settings write failed last time (simulated by clearing the mark):
  // a rerun inserts nothing twice.
  app_.reset();
  // An empty object leaves schema_version absent, which reads as version 0, so the import runs
  // again.
  write("settings.json", "{}");
  start();
  auto rerun = run_import();
  EXPECT_FALSE(rerun.error);
  // The rerun finds a already present and skips it, so the table still holds three rows.
  EXPECT_NE(rerun.out.find("Prompt a already exists, skipping\n"), std::string::npos) << rerun.out;
  EXPECT_EQ(rows().size(), 3u);
}

// Two entry forms are read: an object with named keys and an array of eleven positional values.
// Each missing or null value falls back to its default, and created_at and updated_at get a time
// taken during the import.
TEST_F(LegacyImport, AbsentValuesTakeTheirDefaultsAndOneImportTime) {
  write("prompts.json", R"({"prompts": [{"id": "only", "name": "Only"},
                                         ["arr", "Array", null, null, null, null, null, null, null, null, null]]})");
  auto before = now_ms();
  ASSERT_FALSE(run_import().error);
  auto after = now_ms();
  auto table = rows();
  ASSERT_EQ(table.size(), 2u);
  const auto import_time = table[0]["created_at"];
  for (auto& row : table) {
    SCOPED_TRACE(row.dump());
    auto created = row["created_at"].get<std::int64_t>();
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);
    EXPECT_EQ(row["updated_at"], created);
    // Both rows must carry exactly the first row's time: one value for the whole import.
    EXPECT_EQ(row["created_at"], import_time);
    // Removes the fields that differ between the rows, so what remains must match the same default
    // object for both the keyed and the positional entry.
    row.erase("id");
    row.erase("name");
    row.erase("created_at");
    row.erase("updated_at");
    EXPECT_EQ(row.dump(),
              R"({"prompt":"","order":0,"shortcut":null,"provider":"openai","model":"gpt-5-nano","show_diff":0,)"
              R"("use_selected_text":1,"diff_mode":"inline","diff_algorithm":"word","minimal_mode":0,)"
              R"("routing_sort":"default","pinned_provider":null,"temperature":null,"top_p":null,"max_tokens":null})");
  }
}

// One entry with order as text makes the whole list unreadable. Nothing is inserted, yet the
// version still becomes 1, so this import is not retried.
TEST_F(LegacyImport, AnUnreadableListImportsNothingButCountsAsDone) {
  write("prompts.json", R"({"prompts": [{"id": "a", "name": "A"}, {"id": "b", "name": "B", "order": "2"}]})");
  auto run = run_import();
  EXPECT_FALSE(run.error);
  EXPECT_NE(run.out.find("No prompts to migrate or error loading: Failed to parse prompts: "), std::string::npos)
      << run.out;
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(get_schema_version(*app_), 1);
}

// An empty list prints its own message and also marks the import done.
TEST_F(LegacyImport, AnEmptyListIsDone) {
  write("prompts.json", R"({"prompts": []})");
  auto run = run_import();
  EXPECT_NE(run.out.find("No prompts to migrate\n"), std::string::npos) << run.out;
  EXPECT_EQ(get_schema_version(*app_), 1);
}

// A stored 1.0 is not an integer, so it reads as version 0 and the import runs again. Afterwards
// the version is written as the integer 1, and other keys in settings.json are kept.
TEST_F(LegacyImport, VersionOneWrittenAsAFractionRunsAgainAndWritesTheInteger) {
  app_.reset();
  write("settings.json", R"({"schema_version": 1.0, "SOUND_ENABLED": false})");
  start();
  auto run = run_import();
  EXPECT_NE(run.out.find("Running migrations from version 0 to 1\n"), std::string::npos) << run.out;
  auto settings = ordered_json::parse(read("settings.json"));
  EXPECT_EQ(settings["schema_version"].dump(), "1");
  EXPECT_EQ(settings["SOUND_ENABLED"], false);  // other keys survive
}

// A trigger makes SQLite abort the insert of the row named bad. The import writes that error to
// stderr, inserts the next entry and still marks itself done.
TEST_F(LegacyImport, AFailedInsertIsReportedAndTheOthersGoOn) {
  {
    auto db = framework::open_native_connection(data_ / "brevano.db");
    framework::exec(db.get(), "CREATE TRIGGER refuse BEFORE INSERT ON prompts WHEN NEW.name = 'bad' "
                              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  }
  write("prompts.json", R"({"prompts": [{"id": "1", "name": "bad"}, {"id": "2", "name": "good"}]})");
  auto run = run_import();
  EXPECT_FALSE(run.error);
  EXPECT_EQ(run.err, "Failed to migrate prompt 1: refused by test\n");
  EXPECT_NE(run.out.find("Migrated prompt: 2\n"), std::string::npos);
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(get_schema_version(*app_), 1);
}

// Outcomes that must leave the import not done, so the next start retries.
TEST_F(LegacyImport, FailuresThatRetryAtTheNextStart) {
  // A directory where brevano.db belongs makes the open fail, so the run returns an error and the
  // version stays 0.
  write("prompts.json", R"({"prompts": [{"id": "a", "name": "A"}]})");
  fs::rename(data_ / "brevano.db", data_ / "saved.db");
  fs::create_directory(data_ / "brevano.db");
  auto no_db = run_import();
  ASSERT_TRUE(no_db.error);
  EXPECT_EQ(no_db.error->rfind("Failed to open database: ", 0), 0u) << *no_db.error;
  EXPECT_EQ(get_schema_version(*app_), 0);

  // The database is restored and settings.json is blocked instead: the row is inserted but the
  // version cannot be saved, so the run still reports an error.
  app_.reset();
  fs::remove(data_ / "brevano.db");
  fs::rename(data_ / "saved.db", data_ / "brevano.db");
  fs::create_directory(data_ / "settings.json");  // cannot be replaced by a file
  start();
  auto no_save = run_import();
  ASSERT_TRUE(no_save.error);
  EXPECT_EQ(no_save.error->rfind("Failed to save settings store: ", 0), 0u) << *no_save.error;
  // The row from this run stays, so the retry below must skip it and not insert it twice.
  EXPECT_EQ(rows().size(), 1u);

  app_.reset();
  fs::remove_all(data_ / "settings.json");
  start();
  auto retry = run_import();
  EXPECT_FALSE(retry.error);
  EXPECT_NE(retry.out.find("Prompt a already exists, skipping\n"), std::string::npos) << retry.out;
  EXPECT_EQ(get_schema_version(*app_), 1);
}

// Only JSON integers count. Fractions, strings, booleans, null and numbers outside the signed
// 64-bit range read as 0, and an in-range value keeps only its low 32 bits. For example,
// 4294967297 is 2^32 + 1, so it reads as 1, and 9223372036854775807 has all low 32 bits set, so it
// reads as -1.
TEST_F(LegacyImport, SchemaVersionReadsOnlyIntegersWithin64Bits) {
  struct Case {
    const char* stored;
    std::int32_t expected;
  };
  for (const auto& c : std::vector<Case>{
           {nullptr, 0},
           {"1", 1},
           {"2", 2},
           {"-3", -3},
           {"1.0", 0},
           {"0.5", 0},
           {"\"1\"", 0},
           {"true", 0},
           {"null", 0},
           {"4294967297", 1},  // low 32 bits
           {"9223372036854775807", -1},
           {"9223372036854775808", 0},  // above the signed 64-bit range
           {"1e400", 0},
       }) {
    SCOPED_TRACE(c.stored ? c.stored : "(absent)");
    app_.reset();
    write("settings.json", c.stored ? std::string(R"({"schema_version": )") + c.stored + "}" : "{}");
    start();
    EXPECT_EQ(get_schema_version(*app_), c.expected);
    auto status = nlohmann::ordered_json(get_migration_status(*app_));
    // is_current is true for any version of 1 or more, so 2 also counts as current.
    EXPECT_EQ(status["is_current"], c.expected >= 1);
  }
}

// parse_old_prompts rejects the whole list for one bad entry. Bad entries include the wrong shape,
// a missing or null required field, a wrong JSON type, a number out of range or with a fraction,
// and an array of ten values instead of eleven.
TEST(LegacyList, RefusesTheWholeListForOneBadEntry) {
  struct Case {
    const char* name;
    const char* list;
  };
  for (const auto& c : std::vector<Case>{
           {"not a list", R"({"id": "a", "name": "A"})"},
           {"missing id", R"([{"name": "A"}])"},
           {"null name", R"([{"id": "a", "name": null}])"},
           {"numeric id", R"([{"id": 1, "name": "A"}])"},
           {"order as text", R"([{"id": "a", "name": "A", "order": "1"}])"},
           {"order beyond 32 bits", R"([{"id": "a", "name": "A", "order": 2147483648}])"},
           {"order as a fraction", R"([{"id": "a", "name": "A", "order": 1.0}])"},
           {"showDiff as a number", R"([{"id": "a", "name": "A", "showDiff": 1}])"},
           {"createdAt with a fraction", R"([{"id": "a", "name": "A", "createdAt": 1.5}])"},
           {"createdAt beyond 64 bits", R"([{"id": "a", "name": "A", "createdAt": 9223372036854775808}])"},
           {"array of ten", R"([["a", "A", null, null, null, null, null, null, null, null]])"},
           {"array with a wrong type", R"([["a", "A", null, "0", null, null, null, null, null, null, null]])"},
           {"entry is a text", R"([{"id": "a", "name": "A"}, "b"])"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(parse_old_prompts(ordered_json::parse(c.list)), std::runtime_error);
  }
}

// Extreme values of each range are accepted, null is treated like an absent key and gives the
// default, and unknown keys such as colour are ignored. The eleven array positions map onto the
// fields in order; for example, the ninth value, false, becomes use_selected_text and the last, 2,
// becomes updated_at.
TEST(LegacyList, ReadsLimitsNullsAndIgnoresUnknownKeys) {
  auto prompts = parse_old_prompts(ordered_json::parse(R"([
    {"id": "a", "name": "A", "order": -2147483648, "createdAt": -9223372036854775808, "updatedAt": 9223372036854775807,
     "prompt": null, "shortcut": null, "provider": null, "showDiff": null, "useSelectedText": null, "colour": "red"},
    ["b", "B", "p", 7, "Alt+B", "openrouter", "m", true, false, 1, 2]
  ])"));
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].order, -2147483648);
  EXPECT_EQ(prompts[0].created_at, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(prompts[0].updated_at, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(prompts[0].prompt, "");
  EXPECT_EQ(prompts[0].provider, "openai");
  EXPECT_FALSE(prompts[0].shortcut);
  EXPECT_TRUE(prompts[0].use_selected_text);
  EXPECT_EQ(prompts[1].shortcut, "Alt+B");
  EXPECT_EQ(prompts[1].model, "m");
  EXPECT_TRUE(prompts[1].show_diff);
  EXPECT_FALSE(prompts[1].use_selected_text);
  EXPECT_EQ(prompts[1].updated_at, 2);
}

TEST(MessageText, QuotesAndBlankTest) {
  EXPECT_EQ(debug_quote("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u{1}\"");
  EXPECT_EQ(debug_quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  for (const char* blank : {"", " ", "\t\n\r", "\xE3\x80\x80", "\xC2\xA0 \xE2\x80\xA8"}) EXPECT_TRUE(is_blank(blank));
  for (const char* text : {"a", " a ", "\xE2\x80\x8B", "\xFF"}) EXPECT_FALSE(is_blank(text)) << text;
}

}  // namespace
}  // namespace brevano
