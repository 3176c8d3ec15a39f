// The debug log: line format under concurrent writers, the on/off
// transitions and the saved copy, the header block, and the commands.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "debug_logger.h"
#include "framework/bridge/handle.h"
#include "framework/os_info.h"
#include "framework/sqlite.h"
#include "framework/store.h"
#include "platform/fake/accessibility.h"
#include "schema.h"
#include "temp_data_home.h"
#include "test_support.h"

namespace brevano {
namespace {

namespace fs = std::filesystem;

// The header opens and closes with this 80-character rule, and section() uses it to find where the
// last section ends.
const std::string kSeparator(80, '=');
// "[2025-03-01 14:05:09.042] [CATEGORY] message"
const std::regex kLine(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[([^\]]+)\] (.*))");

// Binary read of the whole file; a file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Truncates any existing file and writes the bytes unchanged.
void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// getline drops each '\n', so a trailing newline adds no empty last element, while an unterminated
// last line is still kept.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Restarts the search one past each hit, so overlapping occurrences are counted.
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Only the permission bits; 0 when stat fails, so a missing file never passes a 0600 check.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// A private XDG_DATA_HOME and download directory, an application with the
// store service and the debug commands, and the logger initialised from the
// settings written before start() (debug mode off unless a test says so).
class DebugLog : public ::testing::Test {
 protected:
  // The data directory exists before start(), so settings files a test writes first are what the
  // logger reads at start-up.
  void SetUp() override {
    data_home_.emplace("debuglog");
    home_ = data_home_->path();
    data_ = home_ / "com.dornvale.brevano";
    downloads_ = home_ / "Downloads";
    fs::create_directories(data_);
    fs::create_directories(downloads_);
    log_ = data_ / "debug.log";
  }

  void TearDown() override {
    if (app_) {
      // Leave the process-wide flag off for whoever runs next.
      framework::open_store(*app_, "settings.json")->set("DEBUG_MODE_ENABLED", false);
      // Re-running the initialiser after storing false is how the logger picks the setting up
      // again, which leaves the process-wide flag off for the next test.
      init_debug_logger(*app_);
    }
    app_.reset();
    data_home_.reset();
  }

  // init_debug_logger comes last, after the store service and commands are installed, so it reads
  // whatever settings the test wrote beforehand.
  void start() {
    app_ = test::make_app();
    framework::register_store_service(*app_);
    install_debug_commands(*app_);
    init_debug_logger(*app_);
  }

  // A lookup that always answers the fixture's download directory, for set_debug_mode's switch-off
  // copy.
  DownloadDirLookup downloads() const {
    return [dir = downloads_] { return std::optional<fs::path>(dir); };
  }

  // Sends the call through the page-call handler and waits for it, answering "ok <json>" or "error
  // <text>".
  std::string command(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    test::PendingCall pending(name, std::move(args));
    framework::handle_page_call(*app_, pending.call);
    auto answer = pending.wait();
    return (answer.ok ? "ok " : "error ") + answer.text;
  }

  // Lists every entry in the download directory; tests use it to see whether a copy was saved.
  std::vector<fs::path> downloaded() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(downloads_)) out.push_back(entry.path());
    return out;
  }

  fs::path home_, data_, downloads_, log_;
  std::optional<testing_support::TempDataHome> data_home_;
  std::unique_ptr<framework::App> app_;
};

TEST_F(DebugLog, ConcurrentWritersLeaveEveryLineWholeAndFormatted) {
  start();
  // Switching on saves no copy; only switching off does, so saved_filename is empty here.
  ASSERT_FALSE(set_debug_mode(*app_, true, downloads()).saved_filename);
  // Everything after this prefix must come from the writers below, so the header is split off
  // before the lines are checked.
  const std::string after_header = read_file(log_);
  ASSERT_EQ(count_of(after_header, " DEBUG SESSION STARTED: "), 1u);
  ASSERT_EQ(mode_of(log_), 0600u);  // holds user text: owner only

  constexpr int kThreads = 8;
  constexpr int kLinesEach = 500;
  // Long lines: a writer that split a line into several writes would mix them.
  const std::string padding(3000, 'x');
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread logs under its own category T0 to T7 with line indexes 0 to 499, so the pair
    // identifies one line.
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < kLinesEach; ++i) {
        debug_log("T" + std::to_string(t), std::to_string(i) + " " + padding);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The page's category comes back prefixed as "TS:INIT" in both the file and stdout.
  EXPECT_EQ(command("write_frontend_log", {{"category", "INIT"}, {"message", "page says hi"}}), "ok null");
  const std::string out = ::testing::internal::GetCapturedStdout();

  const std::string text = read_file(log_);
  ASSERT_EQ(text.compare(0, after_header.size(), after_header), 0);
  // The same checks run on the file and on stdout, since every line goes to both.
  for (const auto& [where, lines] : {std::pair{"file", split_lines(text.substr(after_header.size()))},
                                     std::pair{"stdout", split_lines(out)}}) {
    SCOPED_TRACE(where);
    std::set<std::pair<std::string, int>> seen;
    std::smatch match;
    for (const auto& line : lines) {
      // A line torn by another writer would fail this match or the padding check below.
      ASSERT_TRUE(std::regex_match(line, match, kLine)) << line.substr(0, 120);
      if (match[1] == "TS:INIT") {
        EXPECT_EQ(match[2], "page says hi");
        continue;
      }
      const std::string message = match[2];
      ASSERT_TRUE(message.substr(message.find(' ') + 1) == padding) << line.substr(0, 80);
      // A duplicated line shows up as a repeated (category, index) pair.
      EXPECT_TRUE(seen.emplace(match[1], std::stoi(message)).second) << "repeated " << line.substr(0, 40);
    }
    // 8 threads times 500 lines is 4000, plus the single page line gives 4001.
    EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach + 1));
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLinesEach));
  }
  // The header's own closing line, too.
  auto header_lines = split_lines(after_header);
  ASSERT_FALSE(header_lines.empty());
  std::smatch match;
  ASSERT_TRUE(std::regex_match(header_lines.back(), match, kLine));
  EXPECT_EQ(match[1], "DEBUG");
  EXPECT_EQ(match[2], "Debug mode enabled - system info logged");
}

TEST_F(DebugLog, OffWritesNothingAnywhere) {
  start();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // With debug mode off, the call must print nothing and create no file.
  debug_log("SHORTCUT", "pressed");
  EXPECT_EQ(command("write_frontend_log", {{"category", "INIT"}, {"message", "hello"}}), "ok null");
  EXPECT_EQ(command("clear_debug_log"), "ok null");  // nothing to empty, and no "cleared" line
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Even clear_debug_log does not create the log while debug mode is off.
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_TRUE(downloaded().empty());
  EXPECT_EQ(command("get_debug_log_contents"),
            R"(ok "No debug log file exists yet. Enable debug mode and trigger the issue to generate logs.")");
}

TEST_F(DebugLog, SwitchingOnEmptiesOnceAndStartUpKeepsEarlierSessions) {
  // Start-up with the setting on: the earlier session stays, a header follows.
  write_file(log_, "earlier session\n");
  ::chmod(log_.c_str(), 0644);
  // Starting with the setting already on keeps the earlier session and only appends a new header.
  write_file(data_ / "settings.json", R"({"DEBUG_MODE_ENABLED": true})");
  start();
  std::string text = read_file(log_);
  EXPECT_EQ(text.rfind("earlier session\n", 0), 0u);
  EXPECT_EQ(count_of(text, " DEBUG SESSION STARTED: "), 1u);

  // Already on: the command changes nothing.
  EXPECT_EQ(command("set_debug_mode", {{"enabled", true}}), R"(ok {"saved_filename":null})");
  EXPECT_EQ(read_file(log_), text);

  // Off to on from the command: emptied (and narrowed to the owner), one header.
  ::testing::internal::CaptureStderr();
  set_debug_mode(*app_, false, [] { return std::nullopt; });  // the copy fails: the log is kept
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(log_), text);
  // The transition from off to on empties the log and writes one header; the second call is a
  // no-op, so there is still just one header.
  EXPECT_EQ(command("set_debug_mode", {{"enabled", true}}), R"(ok {"saved_filename":null})");
  EXPECT_EQ(command("set_debug_mode", {{"enabled", true}}), R"(ok {"saved_filename":null})");
  text = read_file(log_);
  EXPECT_EQ(text.find("earlier session"), std::string::npos);
  EXPECT_EQ(count_of(text, " DEBUG SESSION STARTED: "), 1u);
  // After emptying, the file starts with the header's leading newline and separator.
  EXPECT_EQ(text.rfind("\n" + kSeparator + "\n", 0), 0u);
  // Emptying also narrows the file from the 0644 set above to owner only.
  EXPECT_EQ(mode_of(log_), 0600u);

  // Clearing leaves exactly one line, the "Debug log cleared" entry.
  EXPECT_EQ(command("clear_debug_log"), "ok null");
  auto lines = split_lines(read_file(log_));
  ASSERT_EQ(lines.size(), 1u);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, kLine));
  EXPECT_EQ(match[2], "Debug log cleared");
  // The contents come back as a JSON string, newline included.
  EXPECT_EQ(command("get_debug_log_contents"), "ok " + nlohmann::json(lines[0] + "\n").dump());
  EXPECT_EQ(command("get_debug_log_path"), "ok " + nlohmann::json(log_.string()).dump());
}

TEST_F(DebugLog, SwitchingOffSavesACopyWithoutReplacingAnyFile) {
  start();
  set_debug_mode(*app_, true, downloads());
  debug_log("PASTE", "secret-free line");
  const std::string before = read_file(log_);

  // Files of the same name already there (this second and the next two) stay untouched.
  std::set<std::string> taken;
  // Pre-creates the timestamped names for this second and the next two, so the saved copy must
  // pick a name that replaces none of them.
  const auto now = std::chrono::system_clock::now();
  for (int s = 0; s < 3; ++s) {
    std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
    std::tm parts{};
    localtime_r(&t, &parts);
    char name[64];
    std::strftime(name, sizeof name, "brevano-debug_%Y-%m-%d_%H-%M-%S.log", &parts);
    taken.insert(name);
    write_file(downloads_ / name, "keep me");
  }

  auto result = set_debug_mode(*app_, false, downloads());
  ASSERT_TRUE(result.saved_filename);
  const std::string name = *result.saved_filename;
  // The optional "_<n>" suffix is how a name that is already taken gets avoided.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(brevano-debug_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}(_\d+)?\.log)")))
      << name;
  EXPECT_EQ(taken.count(name), 0u) << name;
  for (const auto& kept : taken) EXPECT_EQ(read_file(downloads_ / kept), "keep me") << kept;
  EXPECT_EQ(read_file(downloads_ / name), before);
  // The saved copy is owner only, like the log it came from.
  EXPECT_EQ(mode_of(downloads_ / name), 0600u);
  // After a successful copy the log is emptied in place, not removed.
  EXPECT_EQ(fs::file_size(log_), 0u);

  // Converting the result to JSON gives the same {"saved_filename": ...} shape the command
  // answers.
  nlohmann::ordered_json answer = result;
  EXPECT_EQ(answer.dump(), R"({"saved_filename":")" + name + R"("})");
}

TEST_F(DebugLog, AFailedCopyAnswersNoNameReportsWhyAndKeepsTheLog) {
  struct Case {
    const char* name;
    bool remove_log;
    DownloadDirLookup downloads;
    std::string reason;
  };
  // Each case fails at a different step: no log to copy, no download directory found, or a
  // directory that does not exist.
  const std::vector<Case> cases = {
      {"no log file", true, downloads(), "No debug log file exists"},
      {"no download directory", false, [] { return std::optional<fs::path>(); }, "Could not find Downloads directory"},
      {"download directory missing", false, [this] { return std::optional<fs::path>(home_ / "gone"); },
       "Failed to save log to Downloads: No such file or directory"},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Re-enabled per case, so every switch-off below is a real on-to-off transition.
    set_debug_mode(*app_, true, downloads());
    // The log is removed after enabling, so the switch-off finds no file to copy.
    if (c.remove_log) fs::remove(log_);
    const std::string before = fs::exists(log_) ? read_file(log_) : "";
    ::testing::internal::CaptureStderr();
    auto result = set_debug_mode(*app_, false, c.downloads);
    // The exact stderr line: the fixed prefix, the reason and a newline.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to save debug log: " + c.reason + "\n");
    EXPECT_FALSE(result.saved_filename);
    if (!c.remove_log) {
      EXPECT_EQ(read_file(log_), before);
    }
    // A failed copy leaves no partial file in the download directory.
    EXPECT_TRUE(downloaded().empty());
  }
}

// The header of a data directory prepared before start-up.
class Header : public DebugLog {
 protected:
  // Each call starts a new app with debug mode off, so the file holds only the header.
  std::string header() {
    start();
    write_system_info_header(*app_);  // debug mode is off: the header alone, no DEBUG line
    return read_file(log_);
  }

  // The lines between a section title and the next blank line before a title
  // or the closing separator.
  static std::string section(const std::string& text, const std::string& title) {
    // Example: for "=== LANGUAGE ===\nLanguage: \"de\"\n\n=== ..." the result starts after the
    // title's newline and stops at the blank line's "\n===", giving "Language: \"de\"\n".
    auto begin = text.find(title + "\n");
    // A marker string instead of an empty result makes a missing section obvious in the failure
    // output.
    if (begin == std::string::npos) return "<missing " + title + ">";
    begin += title.size() + 1;
    auto end = text.find("\n===", begin);
    auto closing = text.find("\n" + kSeparator, begin);
    return text.substr(begin, std::min(end, closing) - begin);
  }

  void make_database(const std::vector<std::string>& inserts) {
    // Creates the database file and runs every schema migration on it before the rows are
    // inserted.
    auto db = framework::open_native_connection(data_ / "brevano.db");
    for (const auto& migration : schema_migrations()) framework::exec(db.get(), migration.sql);
    for (const auto& sql : inserts) framework::exec(db.get(), sql);
  }
};

TEST_F(Header, DescribesTheSystemAndOnlyTheNamedSettings) {
  // The API key must not reach the header; only the four named settings are listed.
  write_file(data_ / "settings.json",
             R"({"STREAMING_ENABLED": true, "OPENAI_API_KEY": "sk-do-not-log", "BETA_CHANNEL_ENABLED": false,
                 "DEBUG_MODE_ENABLED": false})");
  write_file(data_ / "language.json", R"({"language": "de", "initialized": true})");
  write_file(data_ / "global-shortcut.json", R"({"other": 1})");
  const std::string text = header();

  // The header opens with a newline, so it starts on a fresh line when appended to an earlier
  // session.
  EXPECT_EQ(text.rfind("\n" + kSeparator + "\n DEBUG SESSION STARTED: ", 0), 0u);
  EXPECT_TRUE(std::regex_search(text, std::regex("STARTED: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\n" + kSeparator +
                                                 "\n\n=== SYSTEM INFORMATION ===\n")));
  EXPECT_EQ(section(text, "=== SYSTEM INFORMATION ==="), "Platform: linux\nArchitecture: " + framework::os_arch() +
                                                            "\nApp Version: " + app_->config().version +
                                                            "\nLinux Version: " + framework::os_version() + "\n");
  // No SHOW_DIFF line without the key; nothing but the four named keys.
  EXPECT_EQ(section(text, "=== SETTINGS ==="),
            "STREAMING_ENABLED: true\nBETA_CHANNEL_ENABLED: false\nDEBUG_MODE_ENABLED: false\n");
  EXPECT_EQ(text.find("sk-do-not-log"), std::string::npos);
  // The language value is printed as JSON, quotes included.
  EXPECT_EQ(section(text, "=== LANGUAGE ==="), "Language: \"de\"\n");
  // A shortcut file without the expected key reports "Not set".
  EXPECT_EQ(section(text, "=== GLOBAL SHORTCUT ==="), "Global Shortcut: Not set\n");
  EXPECT_EQ(section(text, "=== PERMISSIONS ==="),
            "Platform: Linux/X11 (XTest extension required for simulated keys)\n");
  // The header's executable path is compared with the running test binary's path.
  const auto executable = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(section(text, "=== PATHS ==="), "Executable: " + executable.string() + "\n" +
                                                executable_location_line(executable) + "\nApp Data: " +
                                                data_.string() + "\n");
  EXPECT_EQ(section(text, "=== CONFIGURED PROMPTS ==="), "  Database not found\n");
  EXPECT_EQ(text.substr(text.size() - kSeparator.size() - 3), "\n" + kSeparator + "\n\n");
  // Looking for prompts must not create the database file as a side effect.
  EXPECT_FALSE(fs::exists(data_ / "brevano.db"));  // looking does not create it
}

TEST_F(Header, ListsThePromptsInOrderAndSkipsRowsThatDoNotRead) {
  struct Case {
    const char* name;
    std::vector<std::string> inserts;
    std::string expected;
  };
  const std::string columns =
      R"(INSERT INTO prompts (id, name, prompt, "order", shortcut, use_selected_text, provider, model, created_at, )"
      R"(updated_at) VALUES )";
  // The rows are inserted out of order and listed by the "order" column; the row whose name is a
  // non-text blob is skipped, so the total is 2. NULL shortcut prints "None", 0 or 1 prints false
  // or true, and the model line joins provider and model with '/'.
  const std::vector<Case> cases = {
      {"empty table", {}, "  No prompts configured\n"},
      {"rows",
       {columns + "('p2', 'Second', 'x', 2, 'Ctrl+Shift+K', 1, 'openrouter', 'a/b', 1, 1)",
        columns + "('p1', 'First', 'x', 1, NULL, 0, 'openai', 'gpt-5-nano', 1, 1)",
        columns + "('bad', X'FF00', 'x', 0, NULL, 1, 'openai', 'm', 1, 1)"},
       "  1. First (ID: p1)\n"
       "     Shortcut: None\n"
       "     Use Selected Text: false\n"
       "     Model: openai/gpt-5-nano\n"
       "  2. Second (ID: p2)\n"
       "     Shortcut: Ctrl+Shift+K\n"
       "     Use Selected Text: true\n"
       "     Model: openrouter/a/b\n"
       "\n"
       "Total Prompts: 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the database and log gives each case a fresh header and a table holding only its
    // own rows.
    fs::remove(data_ / "brevano.db");
    fs::remove(log_);
    make_database(c.inserts);
    EXPECT_EQ(section(header(), "=== CONFIGURED PROMPTS ==="), c.expected);
  }
}

TEST(DebugLogLocation, InstalledDownloadsOrOther) {
  // Paths under /usr/bin and /opt count as installed, a Downloads path warns, and anything else
  // prints its parent directory.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/brevano", "Location: OK (installed)"},
      {"/opt/Brevano/brevano", "Location: OK (installed)"},
      {"/home/ana/Downloads/brevano/brevano", "Location: WARNING (Downloads folder - should be installed)"},
      {"/home/ana/usr/bin/brevano", "Location: Other (/home/ana/usr/bin)"},
  };
  for (const auto& [path, line] : cases) EXPECT_EQ(executable_location_line(path), line) << path;
}

TEST_F(DebugLog, ContentsRefuseInvalidTextAndSystemInfoReportsTrust) {
  start();
  // The explicit length keeps the embedded NUL, which would otherwise end the literal.
  write_file(log_, std::string("ok\0line\n", 8));
  EXPECT_EQ(command("get_debug_log_contents"), "ok \"ok\\u0000line\\n\"");
  write_file(log_, "bad \xff byte\n");
  // A byte that is not valid UTF-8 makes the whole read fail rather than being replaced.
  EXPECT_EQ(command("get_debug_log_contents"), "error Failed to read log file: stream did not contain valid UTF-8");

  // The fake trust source lets both answers be checked; only the permission line changes.
  platform::FakeAccessibilityTrust trust;
  for (bool trusted : {true, false}) {
    trust.trusted = trusted;
    EXPECT_EQ(get_system_debug_info(*app_, trust), std::string("Accessibility Permission: ") +
                                                       (trusted ? "Granted" : "Not Granted") +
                                                       "\nApp Data Directory: " + data_.string() + "\n");
  }
  // Only the prefix is checked for the command, since its trust answer depends on the state it
  // reads at call time.
  EXPECT_EQ(command("get_system_debug_info").rfind("ok \"Accessibility Permission: ", 0), 0u);
}

}  // namespace
}  // namespace brevano
