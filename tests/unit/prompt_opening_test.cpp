// Prompt openings against a fake desktop: which text reaches the page, what
// happens to the user's clipboard, the waits, the pending slot, and the
// failure paths. Time is virtual; nothing here needs a display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/bridge/message.h"
#include "platform/fake/platform.h"
#include "prompt_window.h"
#include "test_support.h"

namespace brevano {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using platform::FakeKeySynthesis;
using platform::WindowRef;

const WindowRef kEditor{0x1a00003, 4242, "Gedit"};
const WindowRef kOwnPrompt{0x3c00007, static_cast<std::int32_t>(getpid()), "Brevano"};

// The user's desktop: the clipboard, and what the application in front puts
// there when it receives the copy keystroke.
struct Desktop {
  explicit Desktop(platform::FakeClipboardChangeCounter& counter) : counter(counter) {}

  void copy() {
    std::lock_guard lock(mutex);
    if (copy_without_text) {
      clipboard.reset();
      counter.bump();
    } else if (selection) {
      clipboard = selection;
      counter.bump();
    }
    // Nothing selected: the application leaves the clipboard alone.
  }

  platform::FakeClipboardChangeCounter& counter;
  std::mutex mutex;
  std::optional<std::string> clipboard;  // nullopt: no text (an image, or empty)
  std::optional<std::string> selection;  // nullopt: nothing selected
  bool copy_without_text = false;        // the copy puts an image there
  int writes = 0;                        // our writes (restores)
};

// One opening's view of the desktop clipboard, with hooks to act "during" a
// read or a write.
class DesktopClipboard : public ClipboardText {
 public:
  explicit DesktopClipboard(Desktop& desktop) : desktop_(desktop) {}

  std::optional<std::string> read_text() override {
    std::optional<std::string> text;
    {
      std::lock_guard lock(desktop_.mutex);
      text = desktop_.clipboard;
    }
    if (on_read) on_read(text);
    return text;
  }
  bool write_text(const std::string& text) override {
    if (before_write) before_write();
    {
      std::lock_guard lock(desktop_.mutex);
      desktop_.clipboard = text;
      ++desktop_.writes;
    }
    desktop_.counter.bump();  // taking the clipboard is a change like any other
    if (after_write) after_write();
    return true;
  }

  std::function<void(const std::optional<std::string>&)> on_read;
  std::function<void()> before_write;
  std::function<void()> after_write;

 private:
  Desktop& desktop_;
};

// The application side: copy jobs for a fake main thread, window calls
// recorded, failures on demand.
class FakeHost : public OpeningHost {
 public:
  explicit FakeHost(platform::FakePlatform& fake) : fake_(fake) {}

  // When the posted copy reaches the clipboard: at once (0), after that many
  // of the opening's sleeps (1 = during the 50 ms wait, 2 = during the first
  // poll, the usual case), or never (-1).
  int copy_lands_after_sleeps = 2;
  bool cannot_post = false;
  std::function<void()> before_copy_lands;

  bool exists = true;
  bool create_fails = false, show_fails = false, indicator_fails = false, emit_fails = false;
  int created = 0, shown_and_focused = 0, indicator_shown = 0;
  std::vector<OpenPromptPayload> emitted;

  std::optional<std::string> post_copy() override {
    if (cannot_post) return std::string("the main event loop is no longer running");
    auto job = [this] {
      if (before_copy_lands) before_copy_lands();
      fake_.keys.send_copy(std::nullopt);
    };
    if (copy_lands_after_sleeps == 0) {
      job();
    } else if (copy_lands_after_sleeps > 0) {
      std::lock_guard lock(mutex_);
      pending_ = job;
      sleeps_left_ = copy_lands_after_sleeps;
    }
    return std::nullopt;
  }
  // Called from the clock's sleep hook.
  void on_sleep() {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (!pending_ || --sleeps_left_ > 0) return;
      job = std::exchange(pending_, nullptr);
    }
    job();
  }

  bool is_own_prompt_window(const WindowRef& window) override { return window.id == kOwnPrompt.id; }
  bool prompt_window_exists() override { return exists; }
  void create_prompt_window() override {
    if (create_fails) throw std::runtime_error("the window could not be created");
    ++created;
    exists = true;
  }
  void show_and_focus_prompt_window() override {
    if (show_fails) throw std::runtime_error("the event loop has ended");
    ++shown_and_focused;
  }
  void show_minimal_indicator() override {
    if (indicator_fails) throw std::runtime_error("the main event loop is no longer running");
    ++indicator_shown;
  }
  void emit_open_prompt(const OpenPromptPayload& payload) override {
    if (emit_fails) throw std::runtime_error("no listener");
    emitted.push_back(payload);
  }

 private:
  platform::FakePlatform& fake_;
  std::mutex mutex_;
  std::function<void()> pending_;
  int sleeps_left_ = 0;
};

PromptContext prompt(const std::string& id, bool use_selected_text) { return {id, use_selected_text, false, false}; }
const PromptContext kClipboardShortcut{"", true, false, true};
const std::optional<PromptContext> kGlobalShortcut = std::nullopt;

class PromptOpeningTest : public testing::Test {
 protected:
  void SetUp() override {
    fake.keys.set_on_chord([this](FakeKeySynthesis::ChordKind kind) {
      if (kind == FakeKeySynthesis::ChordKind::Copy) desktop.copy();
    });
    fake.clock.set_on_sleep([this](std::chrono::milliseconds) { host.on_sleep(); });
    fake.focus.set_active(kEditor);
  }

  OpeningDeps deps() { return {*fake.platform, clipboard, host, slot, &app_state, capture_lock}; }
  void open(const std::optional<PromptContext>& context) { run_prompt_opening(deps(), context); }

  int copies_sent() {
    int copies = 0;
    for (const auto& chord : fake.keys.chords()) copies += chord.kind == FakeKeySynthesis::ChordKind::Copy;
    return copies;
  }
  std::optional<std::int32_t> remembered_pid() {
    std::lock_guard lock(app_state.mutex);
    return app_state.previous_window.pid;
  }

  platform::FakePlatform fake = platform::make_fake_platform();
  Desktop desktop{fake.clipboard_changes};
  DesktopClipboard clipboard{desktop};
  FakeHost host{fake};
  PendingPromptSlot slot;
  AppState app_state;
  std::mutex capture_lock;
};

// --- What the page receives, and what becomes of the clipboard ---------------------

struct ContentCase {
  const char* name;
  std::optional<PromptContext> context;
  bool trusted;
  std::optional<std::string> clipboard;  // before the opening
  std::optional<std::string> selection;
  bool copy_without_text;
  // Expected:
  const char* source;
  const char* content;
  const char* content_source;
  int copies;
  std::optional<std::string> clipboard_after;
  int restores;
};

TEST_F(PromptOpeningTest, ContentFollowsTheCallerAndTheUsersClipboardComesBack) {
  const std::vector<ContentCase> cases = {
      {"global shortcut, selection", kGlobalShortcut, true, "U", "S", false,  //
       "manual", "S", "selection", 1, "U", 1},
      {"global shortcut, nothing selected: no clipboard text offered", kGlobalShortcut, true, "U", {}, false,  //
       "manual", "", "", 1, "U", 0},
      {"clipboard shortcut, selection", kClipboardShortcut, true, "U", "S", false,  //
       "manual", "S", "selection", 1, "U", 1},
      {"clipboard shortcut, nothing selected: the clipboard text", kClipboardShortcut, true, "U", {}, false,  //
       "manual", "U", "clipboard", 1, "U", 0},
      {"clipboard shortcut, nothing anywhere", kClipboardShortcut, true, {}, {}, false,  //
       "manual", "", "", 1, std::nullopt, 0},
      {"prompt with selected text, selection", prompt("p1", true), true, "U", "S", false,  //
       "clipboard", "S", "selection", 1, "U", 1},
      {"prompt with selected text, nothing selected", prompt("p1", true), true, "U", {}, false,  //
       "clipboard", "U", "clipboard", 1, "U", 0},
      {"prompt without selected text: no copy at all", prompt("p1", false), true, "U", "S", false,  //
       "clipboard", "U", "clipboard", 0, "U", 0},
      {"prompt while not trusted: no copy", prompt("p1", true), false, "U", "S", false,  //
       "clipboard", "U", "clipboard", 0, "U", 0},
      {"global shortcut while not trusted", kGlobalShortcut, false, "U", "S", false,  //
       "manual", "", "", 0, "U", 0},
      {"selection equal to the clipboard: captured, nothing written back", kGlobalShortcut, true, "same", "same",
       false,  //
       "manual", "same", "selection", 1, "same", 0},
      {"clipboard held no text: the selection stays there", prompt("p1", true), true, {}, "S", false,  //
       "clipboard", "S", "selection", 1, "S", 0},
      {"the copy put no text there: the old text is used and put back", kClipboardShortcut, true, "U", "S", true,  //
       "manual", "U", "clipboard", 1, "U", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.accessibility.trusted = c.trusted;
    {
      std::lock_guard lock(desktop.mutex);
      desktop.clipboard = c.clipboard;
      desktop.selection = c.selection;
      desktop.copy_without_text = c.copy_without_text;
      desktop.writes = 0;
    }
    const int copies_before = copies_sent();

    open(c.context);

    auto payload = slot.take();
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->prompt_id, c.context ? c.context->prompt_id : "");
    EXPECT_EQ(payload->source, c.source);
    EXPECT_EQ(payload->content, c.content);
    EXPECT_EQ(payload->content_source, c.content_source);
    EXPECT_FALSE(payload->minimal_mode);
    EXPECT_EQ(copies_sent() - copies_before, c.copies);
    std::lock_guard lock(desktop.mutex);
    EXPECT_EQ(desktop.clipboard, c.clipboard_after);
    EXPECT_EQ(desktop.writes, c.restores);
  }
}

TEST_F(PromptOpeningTest, NothingCopiedMeansExactlyTwentyPollsAndNoWrite) {
  desktop.clipboard = "U";
  testing::internal::CaptureStdout();
  open(kGlobalShortcut);
  const std::string out = testing::internal::GetCapturedStdout();

  std::vector<std::chrono::milliseconds> expected = {50ms};
  expected.insert(expected.end(), 20, 10ms);
  EXPECT_EQ(fake.clock.sleeps(), expected);
  EXPECT_EQ(desktop.writes, 0);
  EXPECT_NE(out.find("Timeout waiting for clipboard update, using old clipboard\n"), std::string::npos);
}

TEST_F(PromptOpeningTest, ASlowCopyIsCaughtOnTheAttemptItLandsAndTheClipboardRestoredAfter10Ms) {
  desktop.clipboard = "U";
  desktop.selection = "S";
  host.copy_lands_after_sleeps = 4;  // the 50 ms wait, then during the third poll
  open(kGlobalShortcut);

  EXPECT_EQ(slot.take()->content, "S");
  // 50 ms, three polls, 10 ms before the restore; the restore's own change
  // is seen at once, so nothing more is waited.
  EXPECT_EQ(fake.clock.sleeps(), (std::vector<std::chrono::milliseconds>{50ms, 10ms, 10ms, 10ms, 10ms}));
  EXPECT_EQ(desktop.clipboard, "U");
}

// The copy may reach the clipboard before the opening's 50 ms wait is over.
// Reading the change counter only after that wait would miss it: the
// selection would then be left on the clipboard in place of the user's text.
TEST_F(PromptOpeningTest, ACopyLandingAtOnceIsStillCapturedAndTheClipboardRestored) {
  desktop.clipboard = "U";
  desktop.selection = "S";
  host.copy_lands_after_sleeps = 0;
  open(prompt("p1", true));

  auto payload = slot.take();
  EXPECT_EQ(payload->content, "S");
  EXPECT_EQ(payload->content_source, "selection");
  EXPECT_EQ(desktop.clipboard, "U");
}

// Two shortcuts in quick succession: the second opening must not read the
// first one's copied selection as the user's clipboard, or the user's text
// is gone for good once the second restores "its" old text.
TEST_F(PromptOpeningTest, TwoOverlappingOpeningsNeverLoseTheUsersClipboard) {
  desktop.clipboard = "U";
  desktop.selection = "S";
  DesktopClipboard clipboard_b(desktop);
  FakeHost host_b(fake);
  host.copy_lands_after_sleeps = 0;
  host_b.copy_lands_after_sleeps = 0;

  std::promise<void> b_read_clipboard, a_restored;
  auto b_read = b_read_clipboard.get_future().share();
  auto a_done = a_restored.get_future().share();
  std::once_flag b_first_read;
  clipboard_b.on_read = [&](const std::optional<std::string>&) {
    std::call_once(b_first_read, [&] { b_read_clipboard.set_value(); });
  };
  // Each side gives the other the chance to interleave at its worst moment:
  // the first restores only once the second has read the clipboard, and the
  // second's copy lands only after the first has restored (each at most
  // 300 ms, so a serialised run just waits that long).
  clipboard.before_write = [&] { b_read.wait_for(300ms); };
  clipboard.after_write = [&] { a_restored.set_value(); };
  host_b.before_copy_lands = [&] { a_done.wait_for(300ms); };

  std::thread second;
  clipboard.on_read = [&](const std::optional<std::string>& text) {
    if (text == "S" && !second.joinable()) {
      second = std::thread([&] {
        PendingPromptSlot slot_b;
        run_prompt_opening({*fake.platform, clipboard_b, host_b, slot_b, &app_state, capture_lock}, kGlobalShortcut);
        EXPECT_EQ(slot_b.take()->content, "S") << "the second opening captures the selection too";
      });
    }
  };
  open(kGlobalShortcut);
  ASSERT_TRUE(second.joinable()) << "the second opening never started";
  second.join();

  EXPECT_EQ(slot.take()->content, "S");
  EXPECT_EQ(desktop.clipboard, "U");
}

// --- The remembered window ------------------------------------------------------------

TEST_F(PromptOpeningTest, EachOpeningRemembersTheActiveWindowExceptOurOwnPromptWindow) {
  fake.accessibility.trusted = false;  // no copy: only the focus matters here
  open(kGlobalShortcut);
  EXPECT_EQ(remembered_pid(), 4242);

  // Shortcut pressed again while our prompt window is in front: the paste
  // must still go to the editor.
  fake.focus.set_active(kOwnPrompt);
  open(kGlobalShortcut);
  EXPECT_EQ(remembered_pid(), 4242);
  EXPECT_EQ(app_state.previous_window.window, kEditor);

  // No active window at all replaces the earlier value with none.
  fake.focus.set_active(std::nullopt);
  open(kGlobalShortcut);
  EXPECT_EQ(remembered_pid(), std::nullopt);
  EXPECT_EQ(app_state.previous_window.window, std::nullopt);
}

// --- The slot, the windows and the event --------------------------------------------

TEST_F(PromptOpeningTest, TheSlotHoldsTheLastOpeningUntilTakenOnce) {
  desktop.clipboard = "U";
  open(prompt("first", false));
  open(prompt("second", false));

  auto payload = slot.take();
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->prompt_id, "second");
  EXPECT_EQ(slot.take(), std::nullopt);
  // The event carries the same payload as the slot.
  ASSERT_EQ(host.emitted.size(), 2u);
  EXPECT_EQ(host.emitted.back(), *payload);
}

struct WindowCase {
  const char* name;
  bool minimal;
  bool exists;
  bool indicator_fails;
  bool emit_fails;
  // Expected:
  int created;
  int shown_and_focused;
  int indicator_shown;
};

TEST_F(PromptOpeningTest, NormalOpeningsShowThePromptWindowMinimalOnesOnlyTheIndicator) {
  const std::vector<WindowCase> cases = {
      {"existing window", false, true, false, false, 0, 1, 0},
      {"missing window: created, then shown", false, false, false, false, 1, 1, 0},
      {"minimal, existing window stays hidden", true, true, false, false, 0, 0, 1},
      {"minimal, missing window created hidden", true, false, false, false, 1, 0, 1},
      {"minimal, the indicator fails: the opening goes on", true, true, true, false, 0, 0, 0},
      {"a failed emit does not fail the opening", false, true, false, true, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost case_host(fake);
    case_host.exists = c.exists;
    case_host.indicator_fails = c.indicator_fails;
    case_host.emit_fails = c.emit_fails;
    PromptContext context{"p1", false, c.minimal, false};

    EXPECT_NO_THROW(run_prompt_opening({*fake.platform, clipboard, case_host, slot, &app_state, capture_lock}, context));

    EXPECT_EQ(case_host.created, c.created);
    EXPECT_EQ(case_host.shown_and_focused, c.shown_and_focused);
    EXPECT_EQ(case_host.indicator_shown, c.indicator_shown);
    EXPECT_EQ(case_host.emitted.size(), c.emit_fails ? 0u : 1u);
    auto payload = slot.take();
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->minimal_mode, c.minimal);
  }
}

TEST_F(PromptOpeningTest, AWindowFailureFailsTheOpeningButThePayloadWaitsInTheSlot) {
  for (bool create_fails : {true, false}) {
    SCOPED_TRACE(create_fails ? "create fails" : "show fails");
    FakeHost case_host(fake);
    case_host.exists = !create_fails;
    case_host.create_fails = create_fails;
    case_host.show_fails = !create_fails;

    EXPECT_THROW(run_prompt_opening({*fake.platform, clipboard, case_host, slot, &app_state, capture_lock},
                                    prompt("p1", false)),
                 std::runtime_error);
    EXPECT_TRUE(case_host.emitted.empty());
    auto payload = slot.take();
    ASSERT_TRUE(payload) << "a page starting later must still find the opening";
    EXPECT_EQ(payload->prompt_id, "p1");
  }
}

TEST_F(PromptOpeningTest, ACopyThatCannotBePostedEndsTheOpeningBeforeAnythingIsStored) {
  desktop.clipboard = "U";
  desktop.selection = "S";
  host.cannot_post = true;
  try {
    open(kGlobalShortcut);
    FAIL() << "the opening succeeded";
  } catch (const framework::CommandError& e) {
    EXPECT_STREQ(e.what(), "the main event loop is no longer running");
  }
  EXPECT_EQ(slot.take(), std::nullopt);
  EXPECT_EQ(host.created + host.shown_and_focused + host.indicator_shown, 0);
  EXPECT_TRUE(host.emitted.empty());
  EXPECT_EQ(remembered_pid(), 4242) << "the focus was captured before the copy";
  EXPECT_EQ(desktop.clipboard, "U");

  // The capture is not left locked: the next opening runs.
  host.cannot_post = false;
  open(kGlobalShortcut);
  EXPECT_EQ(slot.take()->content, "S");
}

// --- Records and commands -----------------------------------------------------------

TEST(PromptOpeningRecords, PayloadKeysKeepTheirOrder) {
  OpenPromptPayload payload{"p1", "clipboard", "h\xC3\xA9llo", "selection", true};
  EXPECT_EQ(to_json(payload).dump(),
            R"({"prompt_id":"p1","source":"clipboard","content":"héllo","content_source":"selection","minimal_mode":true})");
}

TEST(PromptOpeningRecords, ContextIsReadFromObjectsAndArraysWithDefaults) {
  const std::vector<std::pair<json, PromptContext>> cases = {
      {{{"prompt_id", "p"}}, {"p", true, false, false}},
      {{{"prompt_id", ""},
        {"use_selected_text", false},
        {"minimal_mode", true},
        {"include_clipboard_fallback", true},
        {"unknown", 1}},
       {"", false, true, true}},
      {json::array({"p"}), {"p", true, false, false}},
      {json::array({"p", false}), {"p", false, false, false}},
      {json::array({"p", false, true, true}), {"p", false, true, true}},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(prompt_context_from_json(value), expected);
  }
}

TEST(PromptOpeningRecords, BadContextsAreRefusedWithTheReason) {
  const std::vector<std::pair<json, std::string>> cases = {
      {json::object(), "missing field `prompt_id`"},
      {{{"prompt_id", 5}}, "invalid type: integer `5`, expected a string"},
      {{{"prompt_id", nullptr}}, "invalid type: null, expected a string"},
      {{{"prompt_id", "p"}, {"minimal_mode", nullptr}}, "invalid type: null, expected a boolean"},
      {{{"prompt_id", "p"}, {"use_selected_text", 1}}, "invalid type: integer `1`, expected a boolean"},
      {json::array(), "invalid length 0, expected struct PromptContext with 1 to 4 elements"},
      {json::array({"p", true, false, false, true}), "invalid length 5, expected struct PromptContext with 1 to 4 elements"},
      {json::array({"p", "yes"}), "invalid type: string \"yes\", expected a boolean"},
      {"p", "invalid type: string \"p\", expected struct PromptContext"},
  };
  for (const auto& [value, reason] : cases) {
    SCOPED_TRACE(value.dump());
    try {
      prompt_context_from_json(value);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), reason);
    }
  }
}

TEST(PromptOpeningRecords, TheContextArgumentAsThePageSendsIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({})", ""},
      {R"({"context":null})", ""},
      {R"({"context":["p",true]})", ""},
      {R"({"context":{"prompt_id":"a","prompt_id":"b"}})",
       "invalid args `context` for command `open_prompt_window`: duplicate field `prompt_id`"},
      {R"({"context":{"prompt_id":"p","minimal_mode":null}})",
       "invalid args `context` for command `open_prompt_window`: invalid type: null, expected a boolean"},
  };
  const auto argument = prompt_context_arg("context");
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(args);
    auto message = framework::parse_bridge_message(R"({"cmd":"open_prompt_window","args":)" + args + "}");
    ASSERT_TRUE(message);
    auto taken = framework::take_args("open_prompt_window", {argument}, message->payload, nullptr);
    if (error.empty()) {
      EXPECT_TRUE(std::holds_alternative<framework::CommandArgs>(taken)) << std::get<std::string>(taken);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(taken));
      EXPECT_EQ(std::get<std::string>(taken), error);
    }
  }
}

TEST(PromptOpeningCommands, TakePendingPromptEmptiesTheProcessSlot) {
  auto app = test::make_app();
  install_prompt_window_commands(*app);
  pending_prompt().replace({"p1", "clipboard", "text", "clipboard", false});

  std::vector<std::string> answers;
  for (int i = 0; i < 2; ++i) {
    test::PendingCall call("take_pending_prompt", json::object(), "prompt", "brevano://localhost/prompt.html");
    ASSERT_TRUE(route_command(*app, call.call));
    auto answer = call.wait();
    ASSERT_TRUE(answer.ok) << answer.text;
    answers.push_back(answer.text);
  }
  EXPECT_EQ(answers[0],
            R"({"prompt_id":"p1","source":"clipboard","content":"text","content_source":"clipboard","minimal_mode":false})");
  EXPECT_EQ(answers[1], "null");
}

}  // namespace
}  // namespace brevano
