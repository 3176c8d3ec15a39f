// The simulated copy and paste against the fake platform: key order and the
// one pause, Control released when a key fails, the jobs on the main thread,
// and the paste command's refusals (no trust, focus not restored).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "copy_paste.h"
#include "debug_logger.h"
#include "focus.h"
#include "framework/bridge/handle.h"
#include "framework/main_thread.h"
#include "framework/store.h"
#include "lib.h"
#include "platform/fake/platform.h"
#include "temp_data_home.h"
#include "test_support.h"

namespace brevano {
namespace {

using namespace std::chrono_literals;
using platform::FakeKeySynthesis;
using platform::Key;
using platform::WindowRef;
using KeyEvent = FakeKeySynthesis::KeyEvent;
using Sleeps = std::vector<std::chrono::milliseconds>;
namespace fs = std::filesystem;

// Fake windows given as id, pid and class; kOurPrompt carries this process's pid, so it stands as
// the app's own window.
const WindowRef kEditor{0x3a00007, 4242, "Gedit"};
const WindowRef kTerminal{0x1c00003, 5151, "Gnome-terminal"};
const WindowRef kOurPrompt{0x4800003, static_cast<std::int32_t>(::getpid()), "Brevano"};

// The releases sent first by each simulation, one per key of kReleasedModifiers, in that order.
std::vector<KeyEvent> modifier_releases() {
  std::vector<KeyEvent> events;
  for (Key key : platform::kReleasedModifiers) events.push_back({key, false});
  return events;
}

std::vector<KeyEvent> concat(std::vector<KeyEvent> a, const std::vector<KeyEvent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs the main loop on this thread until `done` holds (at most 5 s).
bool spin_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Each simulation releases every modifier, sleeps 50 ms exactly once between those releases and
// the chord, then presses Control (plus Shift for a terminal window) with C or V and releases them
// in reverse order. With no active window the plain chord is used.
TEST(SimulatedKeystrokes, ReleaseModifiersPauseFiftyMillisecondsThenSendTheChord) {
  struct Case {
    const char* name;
    bool paste;
    std::optional<WindowRef> active;
    std::vector<KeyEvent> chord;
  };
  const Case cases[] = {
      {"copy", false, kEditor, {{Key::ControlL, true}, {Key::C, true}, {Key::C, false}, {Key::ControlL, false}}},
      {"paste", true, kEditor, {{Key::ControlL, true}, {Key::V, true}, {Key::V, false}, {Key::ControlL, false}}},
      {"copy without an active window", false, std::nullopt,
       {{Key::ControlL, true}, {Key::C, true}, {Key::C, false}, {Key::ControlL, false}}},
      {"copy in a terminal",
       false,
       kTerminal,
       {{Key::ControlL, true},
        {Key::ShiftL, true},
        {Key::C, true},
        {Key::C, false},
        {Key::ShiftL, false},
        {Key::ControlL, false}}},
      {"paste in a terminal",
       true,
       kTerminal,
       {{Key::ControlL, true},
        {Key::ShiftL, true},
        {Key::V, true},
        {Key::V, false},
        {Key::ShiftL, false},
        {Key::ControlL, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = platform::make_fake_platform();
    fake.focus.set_active(c.active);
    // Where in the key sequence the pause falls.
    std::vector<size_t> events_at_sleep;
    // Records how many events had been sent when the clock sleeps, which locates the pause in the
    // sequence.
    fake.clock.set_on_sleep([&](auto) { events_at_sleep.push_back(fake.keys.events().size()); });

    auto error = c.paste ? simulate_paste(*fake.platform) : simulate_copy(*fake.platform);
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(fake.keys.events(), concat(modifier_releases(), c.chord));
    EXPECT_EQ(fake.clock.sleeps(), Sleeps{50ms});
    EXPECT_EQ(events_at_sleep, std::vector<size_t>{platform::kReleasedModifiers.size()});
  }
}

// A failing modifier release stops everything before the pause and the chord. A failure inside the
// chord still ends with Control released, and the error names copy or paste.
TEST(SimulatedKeystrokes, AFailingKeyStopsTheSequenceButControlIsStillReleased) {
  struct Case {
    const char* name;
    bool paste;
    KeyEvent failing;
    int occurrence;
    std::string error;
    bool paused;
  };
  const Case cases[] = {
      {"a modifier release", false, {Key::ShiftL, false}, 1, "Failed to release the modifier keys", false},
      {"the Control press", false, {Key::ControlL, true}, 1, "Failed to send the copy keystroke", true},
      {"the C press", false, {Key::C, true}, 1, "Failed to send the copy keystroke", true},
      {"the V release", true, {Key::V, false}, 1, "Failed to send the paste keystroke", true},
      // The first Control release is among the modifier releases.
      {"the chord's Control release", true, {Key::ControlL, false}, 2, "Failed to send the paste keystroke", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = platform::make_fake_platform();
    fake.focus.set_active(kEditor);
    fake.keys.fail_on(c.failing, c.occurrence);
    auto error = c.paste ? simulate_paste(*fake.platform) : simulate_copy(*fake.platform);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(fake.clock.sleeps().size(), c.paused ? 1u : 0u);
    auto events = fake.keys.events();
    if (c.paused) {
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back(), (KeyEvent{Key::ControlL, false})) << "Control must not stay down";
    } else {
      EXPECT_EQ(events.size(), 5u) << "no key after the failing release";
      EXPECT_TRUE(fake.keys.chords().empty());
    }
  }
}

// With synthesis unavailable, the first step, releasing the modifiers, fails and no event is
// recorded.
TEST(SimulatedKeystrokes, WithoutKeySynthesisNothingIsSent) {
  auto fake = platform::make_fake_platform();
  fake.keys.set_available(false);
  EXPECT_EQ(simulate_copy(*fake.platform), "Failed to release the modifier keys");
  EXPECT_TRUE(fake.keys.events().empty());
}

// post_copy_job only queues the copy and returns at once; the keys are sent when this thread runs
// the main context, and the chord callback records that it runs there. After the queue stops,
// posting fails with the framework's text.
TEST(CopyJob, RunsOnTheMainThreadWithoutTheCallerWaiting) {
  framework::start_main_thread_queue();
  auto fake = platform::make_fake_platform();
  fake.focus.set_active(kEditor);
  std::atomic<bool> ran_on_main{false};
  fake.keys.set_on_chord([&](FakeKeySynthesis::ChordKind) {
    ran_on_main = framework::is_main_thread();
    fake.clipboard_changes.bump();  // the editor takes the clipboard
  });

  std::optional<std::string> posted = "not posted";
  std::thread worker([&] { posted = post_copy_job(*fake.platform); });
  worker.join();  // returned before the main loop ran anything
  EXPECT_EQ(posted, std::nullopt);
  EXPECT_TRUE(fake.keys.events().empty());

  ASSERT_TRUE(spin_until([&] { return fake.clipboard_changes.change_count() == 1; }));
  EXPECT_TRUE(ran_on_main.load());

  framework::stop_main_thread_queue();
  EXPECT_EQ(post_copy_job(*fake.platform), "the main event loop is no longer running");
}

// An application with the fake platform, AppState and the two commands; the
// test thread is the main thread, and the debug log is on in a private data
// directory so its lines can be checked.
class PasteCommand : public ::testing::Test {
 protected:
  // Registers the store before the state and the commands, switches the debug log on and starts
  // the queue. The editor is remembered as the previous window while our prompt is active, as
  // after the prompt opened.
  void SetUp() override {
    data_home_.emplace("paste");
    home_ = data_home_->path();
    fs::create_directories(home_ / "com.dornvale.brevano");

    app_ = test::make_app();
    framework::register_store_service(*app_);
    // The app gets shared ownership of the fake's platform, while fake_ keeps its handles for
    // checking keys, sleeps and focus.
    app_->state().manage(std::shared_ptr<platform::Platform>(fake_.platform));
    app_->state().manage(state_);
    install_focus_commands(*app_);
    install_copy_paste_commands(*app_);
    init_debug_logger(*app_);
    set_debug_mode(*app_, true, [] { return std::optional<fs::path>(); });
    framework::start_main_thread_queue();

    {
      std::lock_guard lock(state_->mutex);
      state_->previous_window = {kEditor.pid, kEditor};
    }
    fake_.focus.set_active(kOurPrompt);
  }

  // Stops the queue, turns debug mode off in the settings store and reinitialises the logger, all
  // before the app and the temporary data folder go away.
  void TearDown() override {
    framework::stop_main_thread_queue();
    framework::open_store(*app_, "settings.json")->set("DEBUG_MODE_ENABLED", false);
    init_debug_logger(*app_);
    app_.reset();
    data_home_.reset();
  }

  // Sends the call as if from the prompt page, then runs the main context until the answer is
  // ready, because the commands post their work to the main thread.
  test::Answer call(const std::string& name) {
    test::PendingCall pending(name, nlohmann::json::object(), "prompt", "brevano://localhost/prompt.html");
    framework::handle_page_call(*app_, pending.call);
    EXPECT_TRUE(spin_until([&] { return pending.future.wait_for(0s) == std::future_status::ready; })) << name;
    return pending.wait();
  }

  // The messages of the log lines of one category, in order.
  std::vector<std::string> log_lines(const std::string& category) {
    // Keeps the text after "] [CATEGORY] " from each line of that category.
    std::ifstream in(home_ / "com.dornvale.brevano" / "debug.log");
    std::vector<std::string> lines;
    const std::string tag = "] [" + category + "] ";
    for (std::string line; std::getline(in, line);) {
      if (auto at = line.find(tag); at != std::string::npos) lines.push_back(line.substr(at + tag.size()));
    }
    return lines;
  }

  fs::path home_;
  std::optional<testing_support::TempDataHome> data_home_;
  platform::FakePlatform fake_ = platform::make_fake_platform();
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::unique_ptr<framework::App> app_;
};

// After a successful restore the paste command answers null at once, and the paste runs later as a
// main-thread job aimed at the editor.
TEST_F(PasteCommand, PastesAfterARestoreAnsweringBeforeTheKeystroke) {
  auto restored = call("restore_previous_focus");
  ASSERT_TRUE(restored.ok) << restored.text;
  auto pasted = call("simulate_paste_command");
  ASSERT_TRUE(pasted.ok) << pasted.text;
  EXPECT_EQ(pasted.text, "null");

  ASSERT_TRUE(spin_until([&] { return !fake_.keys.chords().empty(); }));
  auto chords = fake_.keys.chords();
  ASSERT_EQ(chords.size(), 1u);
  EXPECT_EQ(chords[0].kind, FakeKeySynthesis::ChordKind::Paste);
  EXPECT_EQ(chords[0].target, kEditor);
  // Activation, its 30 ms, then the paste's 50 ms after the modifier releases.
  EXPECT_EQ(fake_.clock.sleeps(), (Sleeps{30ms, 50ms}));

  // The command's lines and the job's lines interleave as the threads run.
  std::vector<std::string> command_lines, job_lines;
  // Lines from the command and from the job interleave unpredictably, so they are split by prefix
  // and each group is checked in its own order.
  for (const auto& line : log_lines("PASTE")) {
    (line.starts_with("===") || line.starts_with("Accessibility") ? command_lines : job_lines).push_back(line);
  }
  EXPECT_EQ(command_lines, (std::vector<std::string>{
                               "=== simulate_paste_command called ===",
                               "Accessibility permission: granted",
                               "=== simulate_paste_command completed ===",
                           }));
  EXPECT_EQ(job_lines, (std::vector<std::string>{
                           "simulate_paste called, taking the XTest key synthesis",
                           "Key synthesis ready (took 0ms)",
                           "Releasing modifier keys (Alt, Control, Shift, Meta)",
                           "Sleeping 50ms for modifier key releases to process",
                           "Simulating CMD+V keystroke",
                           "CMD+V simulated successfully (total: 50ms)",
                       }));
}

// A failed activation leaves our prompt active, so the paste command refuses, sends no key and
// logs the refusal as its last line.
TEST_F(PasteCommand, WhenTheRestoreFailedNothingIsPastedAndTheReasonIsAnswered) {
  fake_.focus.script_activations({false});
  auto restored = call("restore_previous_focus");
  EXPECT_FALSE(restored.ok);
  // The page goes on to the paste regardless; our prompt window is still active.
  auto pasted = call("simulate_paste_command");
  EXPECT_FALSE(pasted.ok);
  EXPECT_EQ(pasted.text,
            "Paste not sent: the focus could not be restored to the previous window; the text stays on the "
            "clipboard");
  EXPECT_TRUE(fake_.keys.events().empty());
  auto lines = log_lines("PASTE");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ERROR: " + pasted.text);
}

// With no remembered window, the restore answers an error and the paste refuses, even though
// another window is active.
TEST_F(PasteCommand, NothingRememberedMeansNoPaste) {
  {
    std::lock_guard lock(state_->mutex);
    state_->previous_window = {};
  }
  fake_.focus.set_active(kEditor);  // even with some other window active
  EXPECT_EQ(call("restore_previous_focus").text, "No previous window to restore");
  auto pasted = call("simulate_paste_command");
  EXPECT_FALSE(pasted.ok);
  EXPECT_TRUE(fake_.keys.events().empty());
}

// Trust is queried on every call rather than cached: two calls make two queries, and only the
// second, made after trust is granted, sends a chord.
TEST_F(PasteCommand, TrustIsAskedAfreshAndWithoutItNoKeyIsSent) {
  fake_.focus.set_active(kEditor);
  fake_.accessibility.trusted = false;
  auto denied = call("simulate_paste_command");
  EXPECT_FALSE(denied.ok);
  EXPECT_EQ(denied.text, "Accessibility permission required for paste simulation");
  EXPECT_EQ(log_lines("PASTE"), (std::vector<std::string>{
                                    "=== simulate_paste_command called ===",
                                    "Accessibility permission: denied",
                                    "ERROR: Accessibility permission required for paste simulation",
                                }));

  // Granted meanwhile: the next call sees it.
  fake_.accessibility.trusted = true;
  EXPECT_TRUE(call("simulate_paste_command").ok);
  EXPECT_EQ(fake_.accessibility.queries.load(), 2);
  ASSERT_TRUE(spin_until([&] { return !fake_.keys.chords().empty(); }));
}

// The command answers before the job runs, so a key failure shows only in the log, and Control is
// still released last.
TEST_F(PasteCommand, AFailingPasteJobStillAnswersNullAndReleasesControl) {
  fake_.focus.set_active(kEditor);
  fake_.keys.fail_on({Key::V, true});
  auto pasted = call("simulate_paste_command");
  EXPECT_TRUE(pasted.ok) << "the answer goes back before the paste runs";
  ASSERT_TRUE(spin_until([&] { return !fake_.keys.chords().empty(); }));
  EXPECT_EQ(fake_.keys.events().back(), (KeyEvent{Key::ControlL, false}));
  auto lines = log_lines("PASTE");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ERROR: Failed to simulate paste: Failed to send the paste keystroke");
}

// With the queue stopped, posting fails and the call is answered with the framework's message; no
// key is sent.
TEST_F(PasteCommand, AnEndedMainLoopIsAnsweredWithTheFrameworkText) {
  fake_.focus.set_active(kEditor);
  framework::stop_main_thread_queue();
  test::PendingCall pending("simulate_paste_command", nlohmann::json::object());
  framework::handle_page_call(*app_, pending.call);
  auto answer = pending.wait();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "the main event loop is no longer running");
  EXPECT_TRUE(fake_.keys.events().empty());
}

}  // namespace
}  // namespace brevano
