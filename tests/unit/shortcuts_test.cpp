// The shortcuts module over the fake key grabs: the loaders, the set-up
// registration, the seven commands with their exact answers and log lines,
// what a trigger passes to open_prompt_window, and the refresh.
#include <gtest/gtest.h>

#include <glib.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "debug_logger.h"
#include "framework/bridge/handle.h"
#include "framework/global_shortcut.h"
#include "framework/main_thread.h"
#include "framework/sqlite.h"
#include "framework/store.h"
#include "platform/fake/hotkeys.h"
#include "shortcuts.h"
#include "temp_data_home.h"
#include "test_support.h"

namespace brevano {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Lines = std::vector<std::string>;

// Splits captured output into lines with std::getline, so a final newline adds no empty entry and
// empty text gives an empty vector; any '\r' stays part of its line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Goes through the same parser and chord conversion the module uses, so a test's expected set
// matches what the fake grabbed; e.g. "Control+Shift+K" here equals the grab made for the stored
// "CommandOrControl+Shift+K".
platform::KeyChord chord(const std::string& text) { return framework::shortcut_chord(framework::parse_shortcut(text)); }

// Makes the field's lock unusable, as a holder that failed would.
template <typename T>
void break_lock(GuardedField<T>& field) {
  // The throw happens while `access` is still alive, so the lock is released during stack
  // unwinding; the tests that follow rely on the field then answering "Failed to access ..."
  // errors. The catch takes only this runtime_error, so the test carries on.
  try {
    auto access = field.lock();
    throw std::runtime_error("the holder failed");
  } catch (const std::runtime_error&) {
  }
}

// What an action wrote: the SHORTCUT debug lines (without time stamps), the
// other lines of standard output, and standard error.
struct Output {
  // Only the message part after the "[SHORTCUT] " tag; debug lines with any other tag are dropped
  // and appear in neither list.
  Lines logged;
  // Lines that do not match the time-stamped debug pattern, such as the "Registered ..." lines the
  // set-up prints.
  Lines out;
  Lines err;
};

// Each test builds its own data home and application; state() and the record helpers are usable
// only after start(), and the ShortcutState they read may exist only once
// register_shortcuts_at_setup has run.
class Shortcuts : public ::testing::Test {
 protected:
  // The main-thread queue is started before any application exists. settings.json turns debug mode
  // on, so init_debug_logger in start() prints the SHORTCUT lines the tests compare.
  void SetUp() override {
    framework::start_main_thread_queue();
    data_home_.emplace("shortcuts");
    home_ = data_home_->path();
    data_ = home_ / "com.dornvale.brevano";
    fs::create_directories(data_);
    write(data_ / "settings.json", R"({"DEBUG_MODE_ENABLED": true})");
  }

  // Debug mode is switched off and the logger initialised again before the application goes. The
  // application is reset before the data home, so it lets go of its files before the temporary
  // folder goes.
  void TearDown() override {
    if (app_) {
      framework::open_store(*app_, "settings.json")->set("DEBUG_MODE_ENABLED", false);
      init_debug_logger(*app_);
    }
    app_.reset();
    data_home_.reset();
  }

  // Overwrites the whole file; binary mode writes the bytes exactly as given, with no newline
  // translation.
  static void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

  // The loaders read the keys "shortcut" and "clipboardShortcut" from this file.
  void write_store(std::string_view text) { write(data_ / "global-shortcut.json", text); }

  // Runs SQL on brevano.db; the prompts table has untyped columns, so a test
  // can store values of any type.
  void database(const std::string& sql) {
    // A separate connection for each call, closed when `db` goes out of scope, so the module's own
    // reads see the finished statements.
    auto db = framework::open_native_connection(data_ / "brevano.db");
    framework::exec(db.get(), sql);
  }
  void prompts_table(const std::string& rows_sql) {
    // The column order matches the VALUES lists in the tests: id, shortcut, use_selected_text,
    // minimal_mode.
    database("CREATE TABLE prompts (id, shortcut, use_selected_text, minimal_mode);" + rows_sql);
  }

  // The application with the store and the fake key grabs; the set-up
  // registration is left to the test.
  void start() {
    // Dropping the previous application first lets a test call start() once per case in a loop.
    app_.reset();
    app_ = test::make_app();
    framework::register_store_service(*app_);
    // The raw pointer stays valid after the move because the global shortcut service now owns the
    // fake, and it lives as long as app_.
    auto fake = std::make_unique<platform::FakeHotkeys>();
    fake_ = fake.get();
    framework::register_global_shortcut_service(*app_, std::move(fake));
    // The module's commands are installed first; then open_prompt_window's body is replaced. A
    // trigger records its "context" argument instead of opening a window, and the command answers
    // null.
    install_shortcut_commands(*app_);
    app_->app_commands().set_body("open_prompt_window", [this](const framework::CommandContext& ctx) {
      // The body may run on another thread than the test's waits, so opened_ is only touched under
      // opened_mutex_, and each push wakes trigger's wait.
      std::lock_guard lock(opened_mutex_);
      opened_.push_back(ctx.args.record("context"));
      opened_changed_.notify_all();
      return nullptr;
    });
    // Runs last, so the logger reads the settings.json that SetUp wrote with debug mode on.
    init_debug_logger(*app_);
  }

  // fflush(nullptr) pushes out stdio output already buffered, so earlier text is not captured as
  // if the action had written it.
  Output capture(const std::function<void()>& action) {
    std::fflush(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    action();
    Output output;
    const std::string out = testing::internal::GetCapturedStdout();
    output.err = split_lines(testing::internal::GetCapturedStderr());
    // Matches "[<date> <time>.<ms>] [<tag>] <message>"; group 1 is the tag and group 2 the
    // message. A line "[...] [SHORTCUT] Registering global shortcut: Alt+K" adds "Registering
    // global shortcut: Alt+K" to logged.
    static const std::regex debug_line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[([^\]]+)\] (.*))");
    for (const auto& line : split_lines(out)) {
      std::smatch match;
      if (!std::regex_match(line, match, debug_line)) {
        output.out.push_back(line);
      } else if (match[1] == "SHORTCUT") {
        output.logged.push_back(match[2]);
      }
    }
    return output;
  }

  // "ok <json>" or "error <text>".
  std::string command(const std::string& name, json args = json::object()) {
    // The call goes through the same page-call dispatch as a page would use, and wait() blocks
    // until the answer comes. A command whose result is null gives "ok null".
    test::PendingCall pending(name, std::move(args));
    framework::handle_page_call(*app_, pending.call);
    auto answer = pending.wait();
    return (answer.ok ? "ok " : "error ") + answer.text;
  }

  // The answer and the SHORTCUT lines of one command.
  std::pair<std::string, Lines> logged_command(const std::string& name, json args = json::object()) {
    std::string answer;
    auto output = capture([&] { answer = command(name, std::move(args)); });
    return {answer, output.logged};
  }

  // Presses and releases the chord as the user would, lets the handlers run,
  // and returns the contexts open_prompt_window received (waiting for
  // `expected` of them) with the lines logged.
  std::pair<std::vector<json>, Lines> trigger(const std::string& text, size_t expected = 1) {
    // Contexts left over from earlier calls are cleared, so only what this chord opens is
    // returned.
    std::vector<json> contexts;
    auto output = capture([&] {
      {
        std::lock_guard lock(opened_mutex_);
        opened_.clear();
      }
      // The handlers must not open anything on the press alone; the window opens on the release.
      // The non-blocking main-context iterations let queued handler work run in between.
      fake_->press(chord(text), 10);
      for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
      {
        std::lock_guard lock(opened_mutex_);
        EXPECT_TRUE(opened_.empty()) << "opened on the press";
      }
      // release returns false when the chord is not grabbed, which the message reports.
      EXPECT_TRUE(fake_->release(chord(text), 20)) << text << " is not grabbed";
      for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
      std::unique_lock lock(opened_mutex_);
      // With expected 0 the wait does not block, which checks that nothing opened. The later 20 ms
      // sleep leaves time for an extra, unwanted open to show up in the returned contexts.
      opened_changed_.wait_for(lock, std::chrono::seconds(expected ? 5 : 0), [&] { return opened_.size() >= expected; });
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // nothing more may follow
      lock.lock();
      contexts = opened_;
    });
    return {contexts, output.logged};
  }

  // Reads the ShortcutState the application holds.
  ShortcutState& state() { return app_->state().get<ShortcutState>(); }
  // The text is copied out within one expression, so the field's lock is released before the
  // assertion runs.
  std::optional<std::string> global_record() { return **state().global_shortcut.lock(); }
  std::optional<std::string> clipboard_record() { return **state().clipboard_shortcut.lock(); }
  PromptShortcuts prompt_record() { return **state().prompt_shortcuts.lock(); }

  // A set, so comparisons ignore the order and any duplicates of the fake's list.
  std::set<platform::KeyChord> grabbed() {
    auto list = fake_->grabbed();
    return {list.begin(), list.end()};
  }
  static std::set<platform::KeyChord> chords(std::initializer_list<const char*> texts) {
    std::set<platform::KeyChord> out;
    for (const char* text : texts) out.insert(chord(text));
    return out;
  }

  // home_ is the temporary data home; data_ is the application's folder under it, where
  // settings.json, global-shortcut.json and brevano.db live.
  fs::path home_, data_;
  std::optional<testing_support::TempDataHome> data_home_;
  std::unique_ptr<framework::App> app_;
  platform::FakeHotkeys* fake_ = nullptr;
  // Guards opened_, which the replaced open_prompt_window body fills and trigger reads.
  std::mutex opened_mutex_;
  std::condition_variable opened_changed_;
  std::vector<json> opened_;
};

// The global shortcut opens the prompt window with a null context.
const json kNoContext = nullptr;
// The clipboard shortcut names no prompt, uses the selected text, and is the only context here
// with the clipboard fallback on.
const json kClipboardContext = {
    {"prompt_id", ""}, {"use_selected_text", true}, {"minimal_mode", false}, {"include_clipboard_fallback", true}};

// A prompt shortcut's context carries its id and both flags; the clipboard fallback is always
// false.
json prompt_context(const std::string& id, bool use_selected_text, bool minimal_mode) {
  return {{"prompt_id", id},
          {"use_selected_text", use_selected_text},
          {"minimal_mode", minimal_mode},
          {"include_clipboard_fallback", false}};
}

// --- Loaders -------------------------------------------------------------------------

TEST_F(Shortcuts, StoredGlobalTextsCountOnlyWhenTheyAreNotBlank) {
  // Each case writes `file` (or none), starts a fresh application and compares both loaders with
  // the expected values.
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    std::optional<std::string> global;
    std::optional<std::string> clipboard;
  };
  // Blankness is judged on the trimmed text, but a kept value is returned untrimmed: " Alt+K\t"
  // stays as stored, while "   " and the non-ASCII white space of UnicodeBlanks count as absent.
  // Wrong types, null, missing keys, text that is not JSON and a missing file all give nullopt
  // without a message.
  const Case cases[] = {
      {"BothSet", R"({"shortcut": "CommandOrControl+Shift+K", "clipboardShortcut": "Alt+J"})",
       "CommandOrControl+Shift+K", "Alt+J"},
      {"SurroundingBlanksAreKept", "{\"shortcut\": \" Alt+K\\t\", \"clipboardShortcut\": \"   \"}", " Alt+K\t",
       std::nullopt},
      {"UnicodeBlanks", R"({"shortcut": "\u3000\u00a0", "clipboardShortcut": "\u0085\u2028"})", std::nullopt,
       std::nullopt},
      {"NotStrings", R"({"shortcut": 5, "clipboardShortcut": ["Alt+J"]})", std::nullopt, std::nullopt},
      {"Null", R"({"shortcut": null})", std::nullopt, std::nullopt},
      {"Empty", "{}", std::nullopt, std::nullopt},
      {"NotJson", "shortcut = Alt+K", std::nullopt, std::nullopt},
      {"NoFile", nullptr, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's file, so NoFile really has no file.
    fs::remove(data_ / "global-shortcut.json");
    if (c.file) write_store(c.file);
    start();
    auto output = capture([&] {
      EXPECT_EQ(load_global_shortcut(*app_), c.global);
      EXPECT_EQ(load_global_clipboard_shortcut(*app_), c.clipboard);
    });
    // None of these cases may write to standard error.
    EXPECT_TRUE(output.err.empty());
  }

  // A store that cannot be opened at all.
  auto bare = test::make_app();
  auto output = capture([&] { EXPECT_EQ(load_global_shortcut(*bare), std::nullopt); });
  ASSERT_EQ(output.err.size(), 1u);
  EXPECT_EQ(output.err[0].rfind("Failed to load global shortcut store: ", 0), 0u) << output.err[0];
}

TEST_F(Shortcuts, PromptShortcutsComeFromRowsWithAReadableNonBlankShortcut) {
  // The database is looked for in data_; start() does not create it.
  start();
  // No database yet: nothing, no message, and no file created by looking.
  auto none = capture([&] { EXPECT_TRUE(load_prompt_shortcuts(*app_).empty()); });
  EXPECT_TRUE(none.err.empty());
  EXPECT_FALSE(fs::exists(data_ / "brevano.db"));

  // A database without a prompts table: the loader reports the SQLite prepare error on standard
  // error and returns nothing.
  database("CREATE TABLE other (x)");
  auto no_table = capture([&] { EXPECT_TRUE(load_prompt_shortcuts(*app_).empty()); });
  EXPECT_EQ(no_table.err, Lines{"Failed to prepare shortcuts query: no such table: prompts"});

  // Kept: a; e, with its spaces; g, whose 5 and -1 both read as true; and i, whose text is kept
  // although it does not parse. Dropped without a message: a NULL, empty or blank shortcut (space,
  // tab and char(12288) in d), the flag stored as text 'yes', the integer id 7, and the blob
  // shortcut in h.
  prompts_table(R"(INSERT INTO prompts VALUES
      ('a', 'Control+K', 1, 0),
      ('b', NULL, 1, 0),
      ('c', '', 0, 0),
      ('d', ' ' || char(9) || char(12288), 0, 0),
      ('e', ' Alt+J ', 0, 1),
      ('f', 'Alt+X', 'yes', 0),
      (7, 'Alt+Y', 1, 0),
      ('g', 'Alt+Z', 5, -1),
      ('h', X'416C742B57', 1, 0),
      ('i', 'Not a shortcut', 0, 0);)");
  PromptShortcuts loaded;
  auto output = capture([&] { loaded = load_prompt_shortcuts(*app_); });
  EXPECT_TRUE(output.err.empty());
  EXPECT_EQ(loaded, (PromptShortcuts{{"a", {"Control+K", true, false}},
                                     {"e", {" Alt+J ", false, true}},
                                     {"g", {"Alt+Z", true, true}},
                                     {"i", {"Not a shortcut", false, false}}}));
}

// --- Set-up ------------------------------------------------------------------------------

TEST_F(Shortcuts, SetUpRegistersWhatIsStoredAndTheHandlersOpenThePromptWindow) {
  // The set-up should print a success line for the global, clipboard, p1 and p4 registrations, and
  // send p2's parse failure and p3's refused grab to standard error.
  write_store(R"({"shortcut": "CommandOrControl+Shift+K", "clipboardShortcut": "CommandOrControl+Shift+J"})");
  prompts_table(R"(INSERT INTO prompts VALUES
      ('p1', 'Alt+1', 1, 0), ('p2', 'Bogus+K', 1, 0), ('p3', 'Alt+2', 0, 1), ('p4', ' Alt+3 ', 0, 0);)");
  start();
  // The fake refuses Alt+2 as held by another program, so p3 fails at the grab, not at the parse.
  fake_->set_taken_by_other_client(chord("Alt+2"), true);

  auto output = capture([&] { register_shortcuts_at_setup(*app_); });
  // Success lines print the text as stored (" Alt+3 " with its spaces), while the errors name the
  // canonical chord, e.g. "Alt+Digit2".
  EXPECT_EQ(output.out, (Lines{"Registered global shortcut: CommandOrControl+Shift+K",
                               "Registered global clipboard shortcut: CommandOrControl+Shift+J",
                               "Registered prompt shortcut: Alt+1 for prompt: p1",
                               "Registered prompt shortcut:  Alt+3  for prompt: p4"}));
  EXPECT_EQ(output.err,
            (Lines{"Failed to parse prompt shortcut 'Bogus+K' for 'p2': Unknown modifier \"Bogus\" in the shortcut "
                   "\"Bogus+K\"",
                   "Failed to register prompt shortcut for 'p3': The shortcut \"Alt+Digit2\" is already taken by "
                   "another application"}));
  // The set-up writes no SHORTCUT debug lines, only plain output and errors.
  EXPECT_TRUE(output.logged.empty());

  EXPECT_EQ(global_record(), "CommandOrControl+Shift+K");
  EXPECT_EQ(clipboard_record(), "CommandOrControl+Shift+J");
  // Failed entries are recorded too.
  EXPECT_EQ(prompt_record(), (PromptShortcuts{{"p1", {"Alt+1", true, false}},
                                              {"p2", {"Bogus+K", true, false}},
                                              {"p3", {"Alt+2", false, true}},
                                              {"p4", {" Alt+3 ", false, false}}}));
  // Only the four successful registrations hold a grab; CommandOrControl resolves to Control here.
  EXPECT_EQ(grabbed(), chords({"Control+Shift+K", "Control+Shift+J", "Alt+1", "Alt+3"}));

  // The set-up's handlers log nothing; each release opens one prompt window.
  struct Trigger {
    const char* chord;
    json context;
  };
  for (const auto& t : {Trigger{"Control+Shift+K", kNoContext}, Trigger{"Control+Shift+J", kClipboardContext},
                        Trigger{"Alt+1", prompt_context("p1", true, false)},
                        Trigger{"Alt+3", prompt_context("p4", false, false)}}) {
    SCOPED_TRACE(t.chord);
    auto [contexts, logged] = trigger(t.chord);
    EXPECT_EQ(contexts, std::vector<json>{t.context});
    EXPECT_TRUE(logged.empty());
  }
}

// The global text fails to parse and the clipboard one is refused, yet the state exists
// afterwards. The final command answers "ok null" where, before the set-up, it would answer
// "Shortcut state not initialized".
TEST_F(Shortcuts, SetUpReportsGlobalFailuresAndStillCreatesTheState) {
  write_store(R"({"shortcut": "Control+Nope", "clipboardShortcut": "Alt+J"})");
  start();
  fake_->set_taken_by_other_client(chord("Alt+J"), true);
  auto output = capture([&] { register_shortcuts_at_setup(*app_); });
  EXPECT_TRUE(output.out.empty());
  EXPECT_EQ(output.err, (Lines{"Failed to parse global shortcut 'Control+Nope': Unknown key \"Nope\" in the shortcut "
                               "\"Control+Nope\"",
                               "Failed to register global clipboard shortcut: The shortcut \"Alt+KeyJ\" is already "
                               "taken by another application"}));
  EXPECT_EQ(global_record(), std::nullopt);
  EXPECT_EQ(clipboard_record(), std::nullopt);
  EXPECT_TRUE(prompt_record().empty());
  // Neither failure leaves a grab.
  EXPECT_TRUE(grabbed().empty());
  EXPECT_EQ(command("register_global_shortcut_command", {{"shortcut", "Alt+K"}}), "ok null");
}

// --- Commands --------------------------------------------------------------------------

TEST_F(Shortcuts, EveryCommandBeforeSetUpAnswersNotInitialized) {
  // register_shortcuts_at_setup is not called, so no ShortcutState exists yet.
  start();
  struct Case {
    const char* command;
    json args;
    std::string answer;
    Lines logged;
  };
  const std::string not_initialized = "error Shortcut state not initialized";
  // The text is parsed before the state is looked up, so "Alt+Nope" gives the parse error rather
  // than "not initialized". The two global unregister commands log nothing on this path;
  // refresh_all_shortcuts_command adds its own wording.
  const Case cases[] = {
      {"register_global_shortcut_command", {{"shortcut", "Alt+K"}}, not_initialized,
       {"Registering global shortcut: Alt+K", "Shortcut state not initialized"}},
      {"register_global_shortcut_command", {{"shortcut", "Alt+Nope"}},
       "error Unknown key \"Nope\" in the shortcut \"Alt+Nope\"",
       {"Registering global shortcut: Alt+Nope",
        "Failed to parse shortcut 'Alt+Nope': Unknown key \"Nope\" in the shortcut \"Alt+Nope\""}},
      {"register_global_clipboard_shortcut_command", {{"shortcut", "Alt+K"}}, not_initialized,
       {"Registering global clipboard shortcut: Alt+K", "Shortcut state not initialized"}},
      {"register_prompt_shortcut_command",
       {{"promptId", "p"}, {"shortcut", "Alt+K"}, {"useSelectedText", true}, {"minimalMode", false}},
       not_initialized,
       {"Registering prompt shortcut: Alt+K for prompt_id=p, use_selected_text=true, minimal_mode=false",
        "Shortcut state not initialized"}},
      {"unregister_global_shortcut_command", json::object(), not_initialized, {}},
      {"unregister_global_clipboard_shortcut_command", json::object(), not_initialized, {}},
      {"unregister_prompt_shortcut_command", {{"promptId", "p"}}, not_initialized,
       {"Unregistering prompt shortcut for prompt_id=p", "Shortcut state not initialized"}},
      {"refresh_all_shortcuts_command", json::object(), not_initialized,
       {"=== refresh_all_shortcuts_command called ===",
        "Shortcut state not initialized in refresh_all_shortcuts_command"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto [answer, logged] = logged_command(c.command, c.args);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(logged, c.logged);
  }
  // No command reached the grab service.
  EXPECT_TRUE(grabbed().empty());
  // The focus refresh answers no one, so it reports the missing state on standard error.
  auto output = capture([&] { refresh_shortcuts_on_focus(*app_); });
  EXPECT_EQ(output.err, Lines{"Failed to refresh shortcuts on focus: Shortcut state not initialized"});
}

// The two global kinds differ only in their texts, record and context.
struct GlobalKindCase {
  const char* name;
  const char* register_command;
  const char* unregister_command;
  const char* what;          // "global shortcut" / "global clipboard shortcut"
  // The wording differs between the kinds: "Failed to parse shortcut" for the global one, "Failed
  // to parse global clipboard shortcut" for the clipboard one.
  const char* parse_prefix;  // the register command's parse error log
  const char* lock_error;
  GuardedField<std::optional<std::string>> ShortcutState::*field;
  json context;
};

// The global kind opens with a null context, the clipboard kind with kClipboardContext.
const GlobalKindCase kGlobalKinds[] = {
    {"Global", "register_global_shortcut_command", "unregister_global_shortcut_command", "global shortcut",
     "Failed to parse shortcut", "Failed to access shortcut state", &ShortcutState::global_shortcut, kNoContext},
    {"Clipboard", "register_global_clipboard_shortcut_command", "unregister_global_clipboard_shortcut_command",
     "global clipboard shortcut", "Failed to parse global clipboard shortcut", "Failed to access clipboard shortcut state",
     &ShortcutState::clipboard_shortcut, kClipboardContext},
};

TEST_F(Shortcuts, RegisteringAGlobalKindReplacesTheOldOneAndTakesItBackWhenTheNewOneIsRefused) {
  for (const auto& kind : kGlobalKinds) {
    SCOPED_TRACE(kind.name);
    // A fresh application per kind. SetUp wrote no global-shortcut.json, so the set-up registers
    // no global shortcut and the first register has no old one to replace.
    start();
    register_shortcuts_at_setup(*app_);
    const std::string what = kind.what;
    // Both `what` texts begin with "global", so upper-casing the first letter gives the "Global
    // ..." wording of the success and trigger lines.
    std::string capitalised = what;
    capitalised[0] = 'G';
    auto record = [&] { return **(state().*kind.field).lock(); };
    auto reg = [&](const char* text) { return logged_command(kind.register_command, {{"shortcut", text}}); };

    EXPECT_EQ(reg("Alt+K"), (std::pair<std::string, Lines>{
                                "ok null", {"Registering " + what + ": Alt+K", capitalised + " registered successfully: Alt+K"}}));
    // The second registration releases Alt+K before taking Alt+L, and only Alt+L stays grabbed.
    EXPECT_EQ(reg("Alt+L"), (std::pair<std::string, Lines>{"ok null",
                                                           {"Registering " + what + ": Alt+L",
                                                            "Unregistering old " + what + ": Alt+K",
                                                            capitalised + " registered successfully: Alt+L"}}));
    EXPECT_EQ(grabbed(), chords({"Alt+L"}));
    EXPECT_EQ(record(), "Alt+L");
    // Handlers installed by the commands log a "triggered" line, unlike the set-up's handlers.
    auto [contexts, logged] = trigger("Alt+L");
    EXPECT_EQ(contexts, std::vector<json>{kind.context});
    EXPECT_EQ(logged, Lines{capitalised + " triggered: Alt+L"});
    // The same text again: released and taken again.
    EXPECT_EQ(reg("Alt+L").first, "ok null");
    EXPECT_EQ(grabbed(), chords({"Alt+L"}));

    // A text that does not parse changes nothing.
    EXPECT_EQ(reg("Alt+Nope"),
              (std::pair<std::string, Lines>{
                  "error Unknown key \"Nope\" in the shortcut \"Alt+Nope\"",
                  {"Registering " + what + ": Alt+Nope",
                   std::string(kind.parse_prefix) + " 'Alt+Nope': Unknown key \"Nope\" in the shortcut \"Alt+Nope\""}}));
    EXPECT_EQ(grabbed(), chords({"Alt+L"}));

    // A refused combination: the old one is registered again, so the record
    // still tells the truth and the old shortcut keeps working.
    fake_->set_taken_by_other_client(chord("Alt+M"), true);
    const std::string taken = "The shortcut \"Alt+KeyM\" is already taken by another application";
    EXPECT_EQ(reg("Alt+M"), (std::pair<std::string, Lines>{"error " + taken,
                                                           {"Registering " + what + ": Alt+M",
                                                            "Unregistering old " + what + ": Alt+L",
                                                            "Failed to register " + what + ": " + taken,
                                                            "Registered the old " + what + " again: Alt+L"}}));
    EXPECT_EQ(grabbed(), chords({"Alt+L"}));
    EXPECT_EQ(record(), "Alt+L");
    EXPECT_EQ(trigger("Alt+L").first, std::vector<json>{kind.context});

    // Unregistering: a failure keeps the record, success clears it, and
    // nothing recorded is no error. None of it logs.
    fake_->set_ungrab_failure("the display is gone");
    EXPECT_EQ(logged_command(kind.unregister_command),
              (std::pair<std::string, Lines>{"error Failed to unregister the shortcut \"Alt+KeyL\": the display is gone", {}}));
    EXPECT_EQ(record(), "Alt+L");
    // After a successful unregister the record is cleared; a second unregister with nothing
    // recorded still answers "ok null".
    fake_->set_ungrab_failure(std::nullopt);
    EXPECT_EQ(logged_command(kind.unregister_command), (std::pair<std::string, Lines>{"ok null", {}}));
    EXPECT_EQ(record(), std::nullopt);
    EXPECT_TRUE(grabbed().empty());
    EXPECT_EQ(command(kind.unregister_command), "ok null");
    // A recorded text that no longer parses is simply forgotten.
    **(state().*kind.field).lock() = "Bogus";
    EXPECT_EQ(command(kind.unregister_command), "ok null");
    EXPECT_EQ(record(), std::nullopt);

    // A lock left broken by a failed holder.
    break_lock(state().*kind.field);
    EXPECT_EQ(reg("Alt+K"), (std::pair<std::string, Lines>{"error " + std::string(kind.lock_error),
                                                           {"Registering " + what + ": Alt+K", kind.lock_error}}));
    EXPECT_EQ(command(kind.unregister_command), "error " + std::string(kind.lock_error));
    EXPECT_TRUE(grabbed().empty());
  }
}

TEST_F(Shortcuts, PromptShortcutCommandsKeepOneRegistrationPerPrompt) {
  // No prompts table exists, so the set-up records no prompt shortcuts and each registration below
  // starts from the commands alone.
  start();
  register_shortcuts_at_setup(*app_);
  // Sends the page's camelCase argument names; the answer and the SHORTCUT lines are returned
  // together.
  auto reg = [&](const char* id, const char* text, bool use_selected_text, bool minimal_mode) {
    return logged_command("register_prompt_shortcut_command", {{"promptId", id},
                                                               {"shortcut", text},
                                                               {"useSelectedText", use_selected_text},
                                                               {"minimalMode", minimal_mode}});
  };
  auto unreg = [&](const char* id) { return logged_command("unregister_prompt_shortcut_command", {{"promptId", id}}); };
  using Result = std::pair<std::string, Lines>;

  // The record holds the canonical text; the handler the text as received.
  EXPECT_EQ(reg("p1", "ctrl+alt+1", true, false),
            (Result{"ok null",
                    {"Registering prompt shortcut: ctrl+alt+1 for prompt_id=p1, use_selected_text=true, minimal_mode=false",
                     "Prompt shortcut registered successfully: ctrl+alt+1 for prompt_id=p1"}}));
  // "ctrl+alt+1" is accepted and recorded canonically as "Control+Alt+Digit1", while the log lines
  // and the handler keep the text as received.
  EXPECT_EQ(prompt_record(), (PromptShortcuts{{"p1", {"Control+Alt+Digit1", true, false}}}));
  auto [contexts, logged] = trigger("Control+Alt+1");
  EXPECT_EQ(contexts, std::vector<json>{prompt_context("p1", true, false)});
  EXPECT_EQ(logged,
            Lines{"Prompt shortcut triggered: ctrl+alt+1 for prompt_id=p1, use_selected_text=true, minimal_mode=false"});

  // New text and flags for the same prompt replace the old registration.
  EXPECT_EQ(reg("p1", "Alt+2", false, true),
            (Result{"ok null",
                    {"Registering prompt shortcut: Alt+2 for prompt_id=p1, use_selected_text=false, minimal_mode=true",
                     "Unregistering old prompt shortcut: Control+Alt+Digit1",
                     "Prompt shortcut registered successfully: Alt+2 for prompt_id=p1"}}));
  EXPECT_EQ(grabbed(), chords({"Alt+2"}));
  EXPECT_EQ(trigger("Alt+2").first, std::vector<json>{prompt_context("p1", false, true)});

  // Another prompt cannot take the same combination.
  const std::string already = "The shortcut \"Alt+Digit2\" is already registered";
  // The grab service already holds Alt+2 for p1, so p2 is refused with "already registered" and
  // gets no entry.
  EXPECT_EQ(reg("p2", "Alt+2", true, true),
            (Result{"error " + already,
                    {"Registering prompt shortcut: Alt+2 for prompt_id=p2, use_selected_text=true, minimal_mode=true",
                     "Failed to register prompt shortcut: " + already}}));
  EXPECT_EQ(prompt_record().count("p2"), 0u);

  // A refused new combination: the old one comes back with its old flags.
  fake_->set_taken_by_other_client(chord("Alt+3"), true);
  const std::string taken = "The shortcut \"Alt+Digit3\" is already taken by another application";
  EXPECT_EQ(reg("p1", "Alt+3", true, false),
            (Result{"error " + taken,
                    {"Registering prompt shortcut: Alt+3 for prompt_id=p1, use_selected_text=true, minimal_mode=false",
                     "Unregistering old prompt shortcut: Alt+Digit2", "Failed to register prompt shortcut: " + taken,
                     "Registered the old prompt shortcut again: Alt+Digit2"}}));
  EXPECT_EQ(prompt_record(), (PromptShortcuts{{"p1", {"Alt+Digit2", false, true}}}));
  std::tie(contexts, logged) = trigger("Alt+2");
  EXPECT_EQ(contexts, std::vector<json>{prompt_context("p1", false, true)});
  EXPECT_EQ(logged,
            Lines{"Prompt shortcut triggered: Alt+Digit2 for prompt_id=p1, use_selected_text=false, minimal_mode=true"});

  // A parse failure stops before anything is released; only the two lines are logged.
  EXPECT_EQ(reg("p1", "Alt+Nope", true, false).second,
            (Lines{"Registering prompt shortcut: Alt+Nope for prompt_id=p1, use_selected_text=true, minimal_mode=false",
                   "Failed to parse prompt shortcut 'Alt+Nope': Unknown key \"Nope\" in the shortcut \"Alt+Nope\""}));

  // An old registration that cannot be released is logged and left behind.
  fake_->set_ungrab_failure("the display is gone");
  EXPECT_EQ(reg("p1", "Alt+4", true, false).second,
            (Lines{"Registering prompt shortcut: Alt+4 for prompt_id=p1, use_selected_text=true, minimal_mode=false",
                   "Unregistering old prompt shortcut: Alt+Digit2",
                   "Failed to unregister old prompt shortcut: Failed to unregister the shortcut \"Alt+Digit2\": the "
                   "display is gone",
                   "Prompt shortcut registered successfully: Alt+4 for prompt_id=p1"}));
  EXPECT_EQ(grabbed(), chords({"Alt+2", "Alt+4"}));

  // Unregistering: a failure still removes the entry.
  EXPECT_EQ(unreg("p1"), (Result{"error Failed to unregister the shortcut \"Alt+Digit4\": the display is gone",
                                 {"Unregistering prompt shortcut for prompt_id=p1", "Found shortcut to unregister: Alt+Digit4",
                                  "Failed to unregister: Failed to unregister the shortcut \"Alt+Digit4\": the display "
                                  "is gone"}}));
  EXPECT_TRUE(prompt_record().empty());
  fake_->set_ungrab_failure(std::nullopt);
  // An id with no entry answers "ok null" and logs that nothing was found.
  EXPECT_EQ(unreg("p1"), (Result{"ok null",
                                 {"Unregistering prompt shortcut for prompt_id=p1", "No shortcut found for this prompt_id"}}));
  EXPECT_EQ(reg("p3", "Alt+5", true, false).first, "ok null");
  EXPECT_EQ(unreg("p3"), (Result{"ok null",
                                 {"Unregistering prompt shortcut for prompt_id=p3", "Found shortcut to unregister: Alt+Digit5",
                                  "Prompt shortcut unregistered successfully"}}));
  EXPECT_FALSE(fake_->is_grabbed(chord("Alt+5")));

  // With the prompts lock broken, both commands answer the lock error; register does not grab
  // Alt+6 either.
  break_lock(state().prompt_shortcuts);
  EXPECT_EQ(reg("p4", "Alt+6", true, false).first, "error Failed to access prompt shortcuts state");
  EXPECT_EQ(unreg("p4"), (Result{"error Failed to access prompt shortcuts state",
                                 {"Unregistering prompt shortcut for prompt_id=p4", "Failed to access prompt shortcuts state"}}));
  EXPECT_FALSE(fake_->is_grabbed(chord("Alt+6")));
}

// --- Refresh ---------------------------------------------------------------------------

TEST_F(Shortcuts, RefreshReplacesEverythingRecordedByWhatIsStored) {
  // The global shortcut comes from the store and p1 from the database.
  write_store(R"({"shortcut": "Alt+A"})");
  prompts_table("INSERT INTO prompts VALUES ('p1', 'Alt+1', 1, 0);");
  start();
  register_shortcuts_at_setup(*app_);
  // The clipboard shortcut exists only through the command, not in the store, so the refresh
  // replaces it with the stored " Alt+D ".
  ASSERT_EQ(command("register_global_clipboard_shortcut_command", {{"shortcut", "Alt+C"}}), "ok null");

  // The pages change the stores behind the module's back.
  auto store = framework::open_store(*app_, "global-shortcut.json");
  store->set("shortcut", "Alt+B");
  store->set("clipboardShortcut", " Alt+D ");
  // p1 gets a text that no longer parses; p3 asks for Alt+B, the store's new global shortcut.
  database(
      "UPDATE prompts SET shortcut = 'Alt+Bogus' WHERE id = 'p1';"
      "INSERT INTO prompts VALUES ('p2', 'Alt+2', 1, 1), ('p3', 'Alt+B', 0, 0);");

  auto [answer, logged] = logged_command("refresh_all_shortcuts_command");
  EXPECT_EQ(answer, "ok null");
  // Everything recorded is released first, in the order global, clipboard, prompts, and then
  // loaded in the same order. p1 fails to parse, and p3 collides with the global Alt+B grabbed
  // just before it. Neither failure stops the refresh, which answers "ok null".
  EXPECT_EQ(logged, (Lines{
                        "=== refresh_all_shortcuts_command called ===",
                        "Unregistering all existing shortcuts",
                        "Unregistering old global shortcut: Alt+A",
                        "Unregistering old global clipboard shortcut: Alt+C",
                        "Unregistering 1 prompt shortcuts",
                        "Loading global shortcut from store",
                        "Found global shortcut: Alt+B",
                        "Global shortcut registered successfully: Alt+B",
                        "Loading global clipboard shortcut from store",
                        "Found global clipboard shortcut:  Alt+D ",
                        "Global clipboard shortcut registered successfully:  Alt+D ",
                        "Loading 3 prompt shortcuts from database",
                        "Registering prompt shortcut: Alt+Bogus for prompt_id=p1, use_selected_text=true, minimal_mode=false",
                        "Failed to parse prompt shortcut for 'p1': Unknown key \"Bogus\" in the shortcut \"Alt+Bogus\"",
                        "Registering prompt shortcut: Alt+2 for prompt_id=p2, use_selected_text=true, minimal_mode=true",
                        "Prompt shortcut registered: Alt+2 for prompt_id=p2",
                        "Registering prompt shortcut: Alt+B for prompt_id=p3, use_selected_text=false, minimal_mode=false",
                        "Failed to register prompt shortcut for 'p3': The shortcut \"Alt+KeyB\" is already registered",
                        "=== refresh_all_shortcuts_command completed ===",
                    }));
  // Only the successful registrations hold grabs, but the prompt record keeps all three rows,
  // including the failed ones.
  EXPECT_EQ(grabbed(), chords({"Alt+B", "Alt+D", "Alt+2"}));
  EXPECT_EQ(global_record(), "Alt+B");
  EXPECT_EQ(clipboard_record(), " Alt+D ");
  EXPECT_EQ(prompt_record(), (PromptShortcuts{{"p1", {"Alt+Bogus", true, false}},
                                              {"p2", {"Alt+2", true, true}},
                                              {"p3", {"Alt+B", false, false}}}));

  // The refresh's handlers log their own lines.
  struct Trigger {
    const char* chord;
    json context;
    const char* line;
  };
  // Handlers installed by the refresh log their own "(refresh)" lines.
  for (const auto& t : {Trigger{"Alt+B", kNoContext, "Global shortcut triggered (refresh): Alt+B"},
                        Trigger{"Alt+D", kClipboardContext, "Global clipboard shortcut triggered (refresh):  Alt+D "},
                        Trigger{"Alt+2", prompt_context("p2", true, true),
                                "Prompt shortcut triggered (refresh): Alt+2 for prompt_id=p2"}}) {
    SCOPED_TRACE(t.chord);
    auto [contexts, lines] = trigger(t.chord);
    EXPECT_EQ(contexts, std::vector<json>{t.context});
    EXPECT_EQ(lines, Lines{t.line});
  }

  // Emptied stores: the focus refresh leaves nothing registered.
  store->remove("shortcut");
  store->remove("clipboardShortcut");
  database("DELETE FROM prompts;");
  auto output = capture([&] { refresh_shortcuts_on_focus(*app_); });
  // The focus refresh prints a summary line on standard output besides the same SHORTCUT lines as
  // the command.
  EXPECT_EQ(output.out, Lines{"Refreshed all shortcuts on app focus"});
  EXPECT_EQ(output.logged, (Lines{
                               "=== refresh_all_shortcuts_command called ===",
                               "Unregistering all existing shortcuts",
                               "Unregistering old global shortcut: Alt+B",
                               "Unregistering old global clipboard shortcut:  Alt+D ",
                               "Unregistering 3 prompt shortcuts",
                               "Loading global shortcut from store",
                               "No global shortcut configured",
                               "Loading global clipboard shortcut from store",
                               "No global clipboard shortcut configured",
                               "Loading 0 prompt shortcuts from database",
                               "=== refresh_all_shortcuts_command completed ===",
                           }));
  EXPECT_TRUE(grabbed().empty());
  EXPECT_EQ(global_record(), std::nullopt);
  EXPECT_TRUE(prompt_record().empty());
}

TEST_F(Shortcuts, AFocusRefreshWhileAShortcutIsHeldKeepsItsGrabSoTheReleaseArrives) {
  // Pressing a shortcut grabs the keyboard, and the focus change that causes
  // reaches the main window's refresh hook while the key is still down.
  write_store(R"({"shortcut": "CommandOrControl+Shift+K"})");
  start();
  // The set-up's output is captured only to keep it out of the test log.
  capture([&] { register_shortcuts_at_setup(*app_); });
  // Pressed but not yet released, so the shortcut counts as held while the focus refresh runs.
  fake_->press(chord("Control+Shift+K"), 10);
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  auto output = capture([&] { refresh_shortcuts_on_focus(*app_); });
  // The refresh is skipped and the grab stays. Releasing it afterwards must still reach the
  // set-up's handler and open exactly one prompt window.
  EXPECT_EQ(output.out, (Lines{"Skipped the shortcut refresh on focus: a shortcut is held"}));
  {
    std::lock_guard lock(opened_mutex_);
    opened_.clear();
  }
  // The release succeeds only because the refresh left the chord grabbed.
  EXPECT_TRUE(fake_->release(chord("Control+Shift+K"), 20));
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  {
    std::unique_lock lock(opened_mutex_);
    opened_changed_.wait_for(lock, std::chrono::seconds(5), [&] { return !opened_.empty(); });
    EXPECT_EQ(opened_.size(), 1u);
  }
  // Once released, the next focus refreshes again.
  auto after = capture([&] { refresh_shortcuts_on_focus(*app_); });
  // With no key held, the focus refresh runs again in full.
  EXPECT_EQ(after.out, (Lines{"Refreshed all shortcuts on app focus"}));
}

TEST_F(Shortcuts, RefreshSkipsAFieldWhoseLockIsBroken) {
  write_store(R"({"shortcut": "Alt+A", "clipboardShortcut": "Alt+C"})");
  start();
  register_shortcuts_at_setup(*app_);
  // The global record's lock is broken after a normal set-up, so the refresh can neither read nor
  // clear it.
  break_lock(state().global_shortcut);
  auto [answer, logged] = logged_command("refresh_all_shortcuts_command");
  EXPECT_EQ(answer, "ok null");
  // The global shortcut was neither unregistered nor recorded again.
  EXPECT_EQ(logged, (Lines{"=== refresh_all_shortcuts_command called ===", "Unregistering all existing shortcuts",
                           "Unregistering old global clipboard shortcut: Alt+C", "Unregistering 0 prompt shortcuts",
                           "Loading global shortcut from store", "Found global shortcut: Alt+A",
                           "Failed to register global shortcut: The shortcut \"Alt+KeyA\" is already registered",
                           "Loading global clipboard shortcut from store", "Found global clipboard shortcut: Alt+C",
                           "Global clipboard shortcut registered successfully: Alt+C",
                           "Loading 0 prompt shortcuts from database", "=== refresh_all_shortcuts_command completed ==="}));
  // Alt+A stays grabbed from the set-up, and the clipboard shortcut is grabbed afresh.
  EXPECT_EQ(grabbed(), chords({"Alt+A", "Alt+C"}));
  EXPECT_EQ(clipboard_record(), "Alt+C");
}

TEST_F(Shortcuts, OverlappingRefreshesAndCommandsEndInLineWithTheStores) {
  write_store(R"({"shortcut": "Alt+A", "clipboardShortcut": "Alt+C"})");
  prompts_table("INSERT INTO prompts VALUES ('p1', 'Alt+1', 1, 0), ('p2', 'Alt+2', 0, 1);");
  start();
  register_shortcuts_at_setup(*app_);
  // Focus events in quick succession, while a page changes single registrations.
  std::vector<std::unique_ptr<test::PendingCall>> calls;
  // Forty-eight calls are dispatched before any answer is awaited, so refreshes and single
  // registrations overlap.
  for (int i = 0; i < 16; ++i) {
    calls.push_back(std::make_unique<test::PendingCall>("refresh_all_shortcuts_command", json::object()));
    calls.push_back(std::make_unique<test::PendingCall>("register_global_shortcut_command", json{{"shortcut", "Alt+A"}}));
    calls.push_back(std::make_unique<test::PendingCall>(
        "register_prompt_shortcut_command",
        json{{"promptId", "p1"}, {"shortcut", "Alt+1"}, {"useSelectedText", true}, {"minimalMode", false}}));
  }
  capture([&] {
    for (auto& call : calls) framework::handle_page_call(*app_, call->call);
    for (auto& call : calls) {
      // Each call must be answered within ten seconds.
      auto answer = call->wait(std::chrono::seconds(10));
      EXPECT_NE(answer.text, "<no answer>") << call->call.name;
      // A run may find the combination taken by another run for a moment.
      if (!answer.ok) {
        EXPECT_TRUE(answer.text.ends_with("is already registered")) << answer.text;
      }
    }
    // One last refresh after all calls have answered; the grabs and records must then match the
    // store and the prompts table exactly.
    ASSERT_EQ(command("refresh_all_shortcuts_command"), "ok null");
  });
  EXPECT_EQ(grabbed(), chords({"Alt+A", "Alt+C", "Alt+1", "Alt+2"}));
  EXPECT_EQ(global_record(), "Alt+A");
  EXPECT_EQ(clipboard_record(), "Alt+C");
}

}  // namespace
}  // namespace brevano
