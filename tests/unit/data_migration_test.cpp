// Carrying the earlier identity's data over: the early migration at start and
// the three interactive commands.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "data_migration.h"
#include "framework/bridge/handle.h"
#include "framework/store.h"
#include "temp_data_home.h"
#include "test_support.h"

namespace brevano {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Special contents for fixture files that cannot be copied.
constexpr const char* kDirectory = "<directory>";
// Both markers round-trip: make_tree turns them into a directory or a named pipe, and snapshot
// maps those back to the same strings, so a fixture Tree and a snapshot compare directly with ==.
constexpr const char* kFifo = "<fifo>";

using Tree = std::map<std::string, std::string>;

// Writes each entry in map order under a freshly created dir, truncating any existing file of the
// same name; an ASSERT failure here returns only from this helper, so the calling test keeps
// running.
void make_tree(const fs::path& dir, const Tree& files) {
  fs::create_directories(dir);
  for (const auto& [name, content] : files) {
    if (content == kDirectory) {
      fs::create_directories(dir / name);
    } else if (content == kFifo) {
      // Named pipes give the migration a source that exists but is not a regular file, which is
      // the input that produces the "not a regular file" copy failure.
      ASSERT_EQ(::mkfifo((dir / name).c_str(), 0644), 0);
    } else {
      // Binary mode writes the contents byte for byte, so the sizes printed in "Migrated: ... (N
      // bytes)" match the string lengths.
      std::ofstream(dir / name, std::ios::binary) << content;
    }
  }
}

// Reads the whole file in binary; when the file cannot be opened nothing is inserted and the
// result is an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Everything below `dir`, links and types included, as relative path -> content.
Tree snapshot(const fs::path& dir) {
  Tree tree;
  std::error_code ec;
  // The error_code overloads keep a missing directory from throwing: it yields an empty tree, and
  // the walk stops at the first error instead of aborting the test.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = fs::relative(it->path(), dir).string();
    // symlink_status looks at the entry itself, so a link is recorded as a link rather than as
    // whatever it points to.
    auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      // Records the link's stored target text, so a dangling link still compares equal before and
      // after a run.
      tree[name] = "<link " + fs::read_symlink(it->path()).string() + ">";
    } else if (fs::is_directory(status)) {
      tree[name] = kDirectory;
    } else if (fs::is_fifo(status)) {
      tree[name] = kFifo;
    } else {
      tree[name] = read_file(it->path());
    }
  }
  return tree;
}

class MigrationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    data_home_.emplace("datamig");
    home_ = data_home_->path();
    old_ = home_ / "com.dornvale.mirelune";
    new_ = home_ / "com.dornvale.brevano";
  }
  void TearDown() override {
    // The app is destroyed before the temporary home, so it never outlives the directory it was
    // working in.
    app_.reset();
    data_home_.reset();
  }

  struct Output {
    std::string out, err;
  };
  // Starts capturing both streams before body runs and collects them afterwards; gtest captures
  // cannot be nested, so body must not capture on its own.
  template <typename F>
  Output capture(F&& body) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    body();
    Output output;
    output.out = ::testing::internal::GetCapturedStdout();
    output.err = ::testing::internal::GetCapturedStderr();
    return output;
  }

  // Built lazily on first use, so a test can lay out files before the app exists; resetting app_
  // forces the next call to build a fresh app with the store service and migration commands
  // installed.
  framework::App& app() {
    if (!app_) {
      app_ = test::make_app();
      framework::register_store_service(*app_);
      install_migration_commands(*app_);
    }
    return *app_;
  }

  // "ok <json>" or "error <text>".
  std::string command(const std::string& name) {
    // Sends the named command with an empty argument object through the page-call handler and
    // waits for the answer, so the command has finished before anything is asserted.
    test::PendingCall pending(name, nlohmann::json::object());
    framework::handle_page_call(app(), pending.call);
    auto answer = pending.wait();
    return (answer.ok ? "ok " : "error ") + answer.text;
  }

  // home_ is the temporary root; old_ and new_ are the earlier and current identity's data
  // directories inside it.
  fs::path home_, old_, new_;
  // Held in an optional so SetUp can build it and TearDown can destroy it after the app.
  std::optional<testing_support::TempDataHome> data_home_;
  std::unique_ptr<framework::App> app_;
};

// ---------------------------------------------------------------------------
// Early migration outcomes
// ---------------------------------------------------------------------------

constexpr const char* kOldSettings =
    R"({"theme":"x","onboarding":{"completed":true,"currentStep":"complete"},"BETA_CHANNEL_ENABLED":true,)"
    R"("nested":{"b":1,"a":[1,2]}})";
// Sorted keys at every level, two-space indentation, no final line feed.
constexpr const char* kResetSettings = R"({
  "BETA_CHANNEL_ENABLED": true,
  "nested": {
    "a": [
      1,
      2
    ],
    "b": 1
  },
  "onboarding": {
    "completed": false,
    "currentStep": "welcome"
  },
  "theme": "x"
})";

struct EarlyCase {
  const char* name;
  std::optional<Tree> old_files;  // none: no earlier directory
  // The value run_early_migration must return: true when it migrated, false when it skipped.
  bool expected_result;
  std::optional<Tree> expected_new;  // none: the current directory must not exist
  // Each entry must appear as a substring of stdout; when expected_err is empty, stderr must be
  // empty as a whole.
  std::vector<std::string> expected_out;
  std::vector<std::string> expected_err;
  // Defaulted so most rows can leave it out; any entry found in stdout fails the row.
  std::vector<std::string> unexpected_out = {};
};

// Gives each EarlyCase row the full fixture, so every row starts from a fresh temporary home.
class EarlyMigration : public MigrationFixture, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(EarlyMigration, CopiesOnlyWhatTheRulesAllow) {
  const auto& c = GetParam();
  // A nullopt row creates no earlier directory at all, which differs from an empty Tree.
  if (c.old_files) make_tree(old_, *c.old_files);
  auto old_before = snapshot(old_);
  bool result = false;
  auto output = capture([&] { result = run_early_migration(); });
  EXPECT_EQ(result, c.expected_result);
  if (c.expected_new) {
    // symlink_status makes a link to a directory fail here; the current directory must be a real
    // directory.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(new_)));
    EXPECT_EQ(snapshot(new_), *c.expected_new);
  } else {
    // Checking with symlink_status catches even a dangling link left at the current path.
    EXPECT_FALSE(fs::exists(fs::symlink_status(new_)));
  }
  EXPECT_EQ(snapshot(old_), old_before) << "the earlier directory is never changed";
  // No staging directory or temporary file is left beside the two directories.
  for (const auto& entry : fs::directory_iterator(home_)) {
    // Any staging directory or temporary file left beside the two directories fails here with its
    // path printed.
    EXPECT_TRUE(entry.path() == old_ || entry.path() == new_) << entry.path();
  }
  for (const auto& line : c.expected_out) EXPECT_NE(output.out.find(line), std::string::npos) << line << "\n" << output.out;
  for (const auto& line : c.unexpected_out) EXPECT_EQ(output.out.find(line), std::string::npos) << line;
  for (const auto& line : c.expected_err) EXPECT_NE(output.err.find(line), std::string::npos) << line << "\n" << output.err;
  // Rows that expect nothing on stderr require it to be empty, not merely free of the listed
  // lines.
  if (c.expected_err.empty()) {
    EXPECT_EQ(output.err, "");
  }
}

// In the rows, mirelune.db arrives as brevano.db, but an earlier brevano.db wins ("NEWER"); both
// copies still count, so EveryListedFileAndNothingElse reports 9 for 8 resulting files, and
// loading-color, migration-status and debug.log are never copied. NothingCopyable returns false
// yet leaves an empty current directory, while OnlyThemeIsNotSignificant creates none.
INSTANTIATE_TEST_SUITE_P(
    Table, EarlyMigration,
    ::testing::Values(
        EarlyCase{"IdentityChange",
                  Tree{{"mirelune.db", "DB1"}, {"settings.json", kOldSettings}},
                  true,
                  Tree{{"brevano.db", "DB1"}, {"settings.json", kResetSettings}},
                  {"=== Checking for early migration ===\n", "=== Performing early migration ===\n",
                   "Migrated: mirelune.db (3 bytes)\n", "Migrated: settings.json (",
                   "Reset onboarding in migrated settings.json\n", "=== Early migration complete: 2 files migrated ===\n"},
                  {}},
        EarlyCase{"TheEarlierBrevanoDbWins",
                  Tree{{"mirelune.db", "OLDER"}, {"brevano.db", "NEWER"}},
                  true,
                  Tree{{"brevano.db", "NEWER"}},
                  {"=== Early migration complete: 2 files migrated ===\n"},
                  {}},
        EarlyCase{"EveryListedFileAndNothingElse",
                  Tree{{"mirelune.db", "m"},        {"brevano.db", "b"},           {"settings.json", "s"},
                       {"language.json", "l"},      {"global-shortcut.json", "g"}, {"checklist.json", "c"},
                       {"prompts.json", "p"},       {"theme.json", "t"},           {"update-state.json", "u"},
                       {"loading-color.json", "x"}, {"migration-status.json", "x"}, {"debug.log", "x"}},
                  true,
                  Tree{{"brevano.db", "b"},
                       {"settings.json", "s"},
                       {"language.json", "l"},
                       {"global-shortcut.json", "g"},
                       {"checklist.json", "c"},
                       {"prompts.json", "p"},
                       {"theme.json", "t"},
                       {"update-state.json", "u"}},
                  {"=== Early migration complete: 9 files migrated ===\n"},
                  {}},
        EarlyCase{"OnlyThemeIsNotSignificant",
                  Tree{{"theme.json", "{}"}},
                  false,
                  std::nullopt,
                  {"Old directory has no significant data to migrate\n"},
                  {},
                  {"=== Performing early migration ==="}},
        EarlyCase{"NoEarlierDirectory",
                  std::nullopt,
                  false,
                  std::nullopt,
                  {"Old directory does not exist, no migration needed\n"},
                  {}},
        EarlyCase{"SettingsThatAreNotJsonStayAsCopied",
                  Tree{{"settings.json", "{\"onboarding\": {broken"}},
                  true,
                  Tree{{"settings.json", "{\"onboarding\": {broken"}},
                  {"=== Early migration complete: 1 files migrated ===\n"},
                  {},
                  {"Reset onboarding"}},
        EarlyCase{"SettingsThatAreNotAnObjectStayAsCopied",
                  Tree{{"settings.json", "[1, 2]\n"}},
                  true,
                  Tree{{"settings.json", "[1, 2]\n"}},
                  {},
                  {},
                  {"Reset onboarding"}},
        EarlyCase{"PartlyUnreadableEarlierDirectory",
                  Tree{{"mirelune.db", "DB"}, {"settings.json", kDirectory}, {"theme.json", kFifo}},
                  true,
                  Tree{{"brevano.db", "DB"}},
                  {"Migrated: mirelune.db (2 bytes)\n", "=== Early migration complete: 1 files migrated ===\n"},
                  {"Failed to copy settings.json: ", "Failed to copy theme.json: not a regular file\n"}},
        EarlyCase{"NothingCopyable",
                  Tree{{"settings.json", kDirectory}},
                  false,
                  Tree{},
                  {"=== Early migration complete: 0 files migrated ===\n"},
                  {"Failed to copy settings.json: "}}),
    [](const auto& info) { return std::string(info.param.name); });

// Four kinds of occupant at the current path; each case must return false and leave the whole
// home, the earlier directory included, exactly as it was.
TEST_F(MigrationFixture, AnExistingCurrentDirectoryIsNeverTouched) {
  struct Case {
    const char* name;
    std::function<void()> make_current;
  };
  for (const auto& c : std::vector<Case>{
           {"empty directory", [&] { fs::create_directories(new_); }},
           {"directory with data", [&] { make_tree(new_, {{"brevano.db", "CURRENT"}, {"settings.json", "{\"a\":1}"}}); }},
           {"a file in its place", [&] { std::ofstream(new_) << "file"; }},
           {"a dangling link", [&] { fs::create_symlink(home_ / "nowhere", new_); }},
       }) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The home is wiped and rebuilt per case, so the previous case's current directory cannot leak
    // into the next one.
    fs::remove_all(home_, ec);
    fs::create_directories(home_);
    make_tree(old_, {{"mirelune.db", "OLD"}, {"settings.json", kOldSettings}});
    c.make_current();
    // The snapshot covers the whole home, so the earlier directory, the current path and any stray
    // staging entry are all compared.
    auto before = snapshot(home_);
    bool result = true;
    auto output = capture([&] { result = run_early_migration(); });
    EXPECT_FALSE(result);
    EXPECT_EQ(snapshot(home_), before);
    EXPECT_NE(output.out.find("New directory already exists, skipping migration to protect existing data\n"),
              std::string::npos);
  }
}

// After one successful migration the current directory exists, so a second run takes the "already
// exists" path, returns false and changes nothing.
TEST_F(MigrationFixture, ASecondStartFindsTheDirectoryAndDoesNothing) {
  make_tree(old_, {{"mirelune.db", "OLD"}});
  capture([] { run_early_migration(); });
  auto after_first = snapshot(home_);
  bool again = true;
  capture([&] { again = run_early_migration(); });
  EXPECT_FALSE(again);
  EXPECT_EQ(snapshot(home_), after_first);
}

TEST_F(MigrationFixture, StagingLeftByADeadStartIsClearedAndALiveOneKept) {
  // The child exits at once and is reaped, so its pid names a process that no longer exists; the
  // staging name built from it looks abandoned.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  auto dead = home_ / (".com.dornvale.brevano.migrating-" + std::to_string(child) + "-abcdef");
  // The parent of the test process is alive for the whole test, so a staging directory named with
  // its pid must be left alone.
  auto live = home_ / (".com.dornvale.brevano.migrating-" + std::to_string(::getppid()) + "-ghijkl");
  make_tree(dead, {{"brevano.db", "half"}});
  make_tree(live, {{"brevano.db", "busy"}});
  make_tree(old_, {{"mirelune.db", "OLD"}});
  bool result = false;
  capture([&] { result = run_early_migration(); });
  // Clearing the dead staging directory does not stop the migration itself: it still runs and
  // succeeds.
  EXPECT_TRUE(result);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_EQ(read_file(live / "brevano.db"), "busy");
  EXPECT_EQ(read_file(new_ / "brevano.db"), "OLD");
}

TEST_F(MigrationFixture, AReadOnlyEarlierDatabaseIsCopiedWritable) {
  make_tree(old_, {{"mirelune.db", "DB"}});
  // Leaves only read bits on the source, so a copy that kept the source mode would be unwritable.
  fs::permissions(old_ / "mirelune.db", fs::perms::owner_read | fs::perms::group_read);
  capture([] { run_early_migration(); });
  auto perms = fs::status(new_ / "brevano.db").permissions();
  // The copied database gains owner write and gives nothing to others, whatever the source mode
  // was.
  EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(perms & fs::perms::others_all, fs::perms::none);
}

// ---------------------------------------------------------------------------
// Interactive commands
// ---------------------------------------------------------------------------

TEST_F(MigrationFixture, CheckMigrationNeededAnswers) {
  struct Case {
    const char* name;
    std::optional<Tree> old_files;
    const char* expected;  // "%s" stands for the earlier directory's path
  };
  // The app is built once for all three cases, so each answer reflects the files on disk at the
  // time of that call.
  for (const auto& c : std::vector<Case>{
           {"no earlier directory", std::nullopt,
            R"({"migration_needed":false,"old_data_exists":false,"already_migrated":false,"old_data_dir":null})"},
           {"nothing listed", Tree{{"loading-color.json", "{}"}, {"debug.log", ""}},
            R"({"migration_needed":false,"old_data_exists":false,"already_migrated":false,"old_data_dir":"%s"})"},
           {"one listed file", Tree{{"update-state.json", "{}"}},
            R"({"migration_needed":true,"old_data_exists":true,"already_migrated":false,"old_data_dir":"%s"})"},
       }) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Clears the previous case's earlier directory; the error_code keeps a missing directory from
    // throwing.
    fs::remove_all(old_, ec);
    if (c.old_files) make_tree(old_, *c.old_files);
    std::string expected = c.expected;
    // Substitutes the temporary path for "%s" so the expected JSON can be written literally.
    if (auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, old_.string());
    EXPECT_EQ(command("check_migration_needed"), "ok " + expected);
  }
}

// The directory name mixes valid UTF-8 with two invalid byte sequences; the answer keeps the valid
// bytes and replaces each invalid sequence with one replacement character.
TEST_F(MigrationFixture, APathThatIsNotUtf8IsAnsweredWithReplacementCharacters) {
  auto odd_home = home_ / "caf\xC3\xA9-\xFF\xE2\x82";
  ::setenv("XDG_DATA_HOME", odd_home.c_str(), 1);
  make_tree(odd_home / "com.dornvale.mirelune", {{"settings.json", "{}"}});
  // substr(3) drops the "ok " prefix that command() adds before parsing the JSON.
  auto answer = ordered_json::parse(command("check_migration_needed").substr(3));
  EXPECT_EQ(answer["old_data_dir"], (home_ / "caf\xC3\xA9-\xEF\xBF\xBD\xEF\xBF\xBD/com.dornvale.mirelune").string());
}

TEST_F(MigrationFixture, SkipIsRecordedAndThenReportedAsMigrated) {
  make_tree(old_, {{"mirelune.db", "DB"}});
  EXPECT_EQ(command("skip_migration"), "ok null");
  // After a skip the answer reports already_migrated and no old data, even though mirelune.db is
  // still present in the earlier directory.
  EXPECT_EQ(command("check_migration_needed"),
            R"(ok {"migration_needed":false,"old_data_exists":false,"already_migrated":true,"old_data_dir":null})");
  auto status = ordered_json::parse(read_file(new_ / "migration-status.json"));
  EXPECT_EQ(status["migration_complete"], true);
  EXPECT_EQ(status["was_skipped"], true);
  // Accepts an RFC 3339 UTC time with no fraction or with 3, 6 or 9 fraction digits, the forms
  // rfc3339_utc produces.
  EXPECT_TRUE(std::regex_match(status["completed_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << status["completed_at"];
  // Skipping writes only the status file; no data is copied.
  EXPECT_FALSE(fs::exists(new_ / "brevano.db")) << "skipping copies nothing";
}

TEST_F(MigrationFixture, MigrationCompleteReadsOnlyATrueBoolean) {
  // Only a JSON boolean true counts as complete; a string, a number, a missing key and unparsable
  // text all read as not complete.
  for (const auto& [stored, expected] : std::vector<std::pair<std::string, bool>>{
           {R"({"migration_complete": true})", true},
           {R"({"migration_complete": "true"})", false},
           {R"({"migration_complete": 1})", false},
           {R"({})", false},
           {"not json", false},
       }) {
    SCOPED_TRACE(stored);
    // A fresh app per case, so nothing read by the previous case's app carries over.
    app_.reset();
    make_tree(new_, {{"migration-status.json", stored}});
    EXPECT_EQ(is_migration_complete(app()), expected);
  }
}

TEST_F(MigrationFixture, SkipFailsWhenTheStatusCannotBeSaved) {
  // A directory at the status file's path makes saving fail, and the command then answers with an
  // error.
  make_tree(new_, {{"migration-status.json", kDirectory}});
  auto answer = command("skip_migration");
  // rfind(prefix, 0) == 0 is a prefix test: the error text after the prefix is not fixed.
  EXPECT_EQ(answer.rfind("error Failed to save migration status: ", 0), 0u) << answer;
}

struct PerformCase {
  const char* name;
  Tree old_files;
  Tree current_files;
  bool success;
  // Source file names in the order the answer lists them.
  std::vector<std::string> migrated;
  // Entries have the form "<source name> (destination exists)".
  std::vector<std::string> skipped;
  // Each error must start with the prefix at the same index, and the counts must match exactly.
  std::vector<std::string> error_prefixes;
};

class PerformMigration : public MigrationFixture, public ::testing::WithParamInterface<PerformCase> {};

TEST_P(PerformMigration, CopiesWithoutReplacingAndCollectsFailures) {
  const auto& c = GetParam();
  make_tree(old_, c.old_files);
  // new_ is always created, even for an empty Tree, so perform_data_migration runs against an
  // existing current directory.
  make_tree(new_, c.current_files);
  std::string answer;
  auto output = capture([&] { answer = command("perform_data_migration"); });
  // ASSERT, because an error answer would make the JSON parse below throw.
  ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
  auto result = ordered_json::parse(answer.substr(3));
  std::vector<std::string> keys;
  for (const auto& item : result.items()) keys.push_back(item.key());
  // ordered_json keeps insertion order, so this also fixes the order of the four keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "files_migrated", "files_skipped", "errors"}));
  EXPECT_EQ(result["success"], c.success);
  EXPECT_EQ(result["files_migrated"], c.migrated);
  EXPECT_EQ(result["files_skipped"], c.skipped);
  ASSERT_EQ(result["errors"].size(), c.error_prefixes.size()) << result["errors"];
  for (std::size_t i = 0; i < c.error_prefixes.size(); ++i) {
    EXPECT_EQ(result["errors"][i].get<std::string>().rfind(c.error_prefixes[i], 0), 0u) << result["errors"][i];
  }
  // Existing destinations keep their bytes; copied ones equal their sources.
  for (const auto& [name, content] : c.current_files) {
    if (content != kDirectory) {
      EXPECT_EQ(read_file(new_ / name), content) << name;
    }
  }
  // Migrated names are compared with the same-named source, so these files arrive without
  // renaming.
  for (const auto& name : c.migrated) EXPECT_EQ(read_file(new_ / name), c.old_files.at(name)) << name;
  for (const auto& entry : fs::directory_iterator(new_)) {
    // A leftover temporary named with ".copy-" means a copy was not finished or cleaned up.
    EXPECT_EQ(entry.path().filename().string().find(".copy-"), std::string::npos) << "temporary left: " << entry.path();
  }
  // The status is marked complete and not skipped even when success is false.
  auto status = ordered_json::parse(read_file(new_ / "migration-status.json"));
  EXPECT_EQ(status["migration_complete"], true);
  EXPECT_EQ(status["was_skipped"], false);
  EXPECT_NE(output.out.find(std::string("=== Migration complete, success: ") + (c.success ? "true" : "false") + " ===\n"),
            std::string::npos)
      << output.out;
}

// Rows show success false only for OnlyAFailureFails, where the one copy fails and nothing is
// migrated; one failure beside a successful copy still succeeds.
// BothDatabasesAreSkippedAndSettingsKeptAsTheyAre copies settings.json unchanged, onboarding state
// included, unlike the early migration.
INSTANTIATE_TEST_SUITE_P(
    Table, PerformMigration,
    ::testing::Values(
        PerformCase{"OneFailureOneCopySucceeds",
                    Tree{{"mirelune.db", "OLDDB"}, {"settings.json", kDirectory}, {"theme.json", "T"}},
                    Tree{{"brevano.db", "CURRENT"}},
                    true,
                    {"theme.json"},
                    {"mirelune.db (destination exists)"},
                    {"Failed to copy settings.json: "}},
        PerformCase{"OnlyAFailureFails",
                    Tree{{"settings.json", kDirectory}},
                    Tree{},
                    false,
                    {},
                    {},
                    {"Failed to copy settings.json: "}},
        PerformCase{"NothingToCopySucceeds", Tree{{"debug.log", "x"}}, Tree{}, true, {}, {}, {}},
        PerformCase{"BothDatabasesAreSkippedAndSettingsKeptAsTheyAre",
                    Tree{{"mirelune.db", "A"}, {"brevano.db", "B"}, {"settings.json", kOldSettings}},
                    Tree{{"brevano.db", "CURRENT"}},
                    true,
                    {"settings.json"},
                    {"mirelune.db (destination exists)", "brevano.db (destination exists)"},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without an earlier directory the command answers an error, prints it, and writes no status file.
TEST_F(MigrationFixture, PerformFailsWithoutAnEarlierDirectory) {
  std::string answer;
  auto output = capture([&] { answer = command("perform_data_migration"); });
  EXPECT_EQ(answer, "error Old data directory does not exist");
  EXPECT_NE(output.out.find("ERROR: Old data directory does not exist!\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(new_ / "migration-status.json"));
}

// The status save fails because its path is a directory; the warning joins errors only after the
// summary was printed, so the summary shows "Errors: []" while the answer carries one error and
// still succeeds.
TEST_F(MigrationFixture, AFailedMarkIsTheLastErrorAndNotInTheSummary) {
  make_tree(old_, {{"theme.json", "T"}});
  make_tree(new_, {{"migration-status.json", kDirectory}});
  std::string answer;
  auto output = capture([&] { answer = command("perform_data_migration"); });
  ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
  auto result = ordered_json::parse(answer.substr(3));
  EXPECT_EQ(result["success"], true);
  ASSERT_EQ(result["errors"].size(), 1u);
  EXPECT_EQ(result["errors"][0].get<std::string>().rfind(
                "Warning: Failed to mark migration complete: Failed to save migration status: ", 0),
            0u);
  EXPECT_NE(output.out.find("Migration summary:\n  Files migrated: [\"theme.json\"]\n  Files skipped: []\n"
                            "  Errors: []\n"),
            std::string::npos)
      << output.out;
  EXPECT_NE(output.out.find("\nWarning: Failed to mark migration complete: "), std::string::npos);
}

TEST(MigrationTime, Rfc3339WithOffsetAndOnlyNeededFraction) {
  using namespace std::chrono;
  // 2025-03-01 10:15:30 UTC built from calendar parts, so the expected strings do not depend on
  // the local time zone.
  const auto base = sys_days{year{2025} / 3 / 1} + hours{10} + minutes{15} + seconds{30};
  struct Case {
    system_clock::duration extra;
    const char* expected;
  };
  // The fraction uses the shortest of 3, 6 or 9 digits that holds it exactly: 0.1234 s needs 6 and
  // is padded to "123400", 5 ns needs all 9, and zero prints no fraction.
  for (const auto& c : std::vector<Case>{
           {nanoseconds{0}, "2025-03-01T10:15:30+00:00"},
           {milliseconds{123}, "2025-03-01T10:15:30.123+00:00"},
           {microseconds{123400}, "2025-03-01T10:15:30.123400+00:00"},
           {nanoseconds{5}, "2025-03-01T10:15:30.000000005+00:00"},
       }) {
    EXPECT_EQ(rfc3339_utc(system_clock::time_point(base) + c.extra), c.expected);
  }
}

}  // namespace
}  // namespace brevano
