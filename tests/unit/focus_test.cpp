// Focus capture and restore against the fake platform: what is remembered,
// when a restore refuses, the exact waits, and the restore command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "focus.h"
#include "framework/bridge/handle.h"
#include "lib.h"
#include "platform/fake/platform.h"
#include "test_support.h"

namespace brevano {
namespace {

using namespace std::chrono_literals;
using platform::WindowRef;
using Sleeps = std::vector<std::chrono::milliseconds>;

// kEditor and kEditorDialog share pid 4242 but differ in window id, so the paste-target test can
// tell a match by process apart from a match by window.
const WindowRef kEditor{0x3a00007, 4242, "Gedit"};
const WindowRef kEditorDialog{0x3a00042, 4242, "Gedit"};
const WindowRef kTerminal{0x1c00003, 5151, "Gnome-terminal"};
// A window whose pid is unknown: is_own_window rejects it, and the paste-target check can only
// accept it when the active window is the same window.
const WindowRef kNoPid{0x2200001, std::nullopt, "XClock"};
// Carries this test process's own pid, so is_own_window accepts it. The restore tests make it the
// active window first, so it stands for the prompt window that must never be re-activated.
const WindowRef kOurPrompt{0x4800003, static_cast<std::int32_t>(::getpid()), "Brevano"};

// Builds the PreviousWindowInfo that capture_focused_window would record for this window, with the
// pid taken from the window itself.
PreviousWindowInfo remembered(const WindowRef& window) { return {window.pid, window}; }

// Capture copies the active window and its pid. With no active window, both fields come back empty
// rather than keeping earlier values.
TEST(Focus, CaptureRemembersTheActiveWindowAndItsProcess) {
  auto fake = platform::make_fake_platform();
  fake.focus.set_active(kTerminal);
  auto info = capture_focused_window(*fake.platform);
  EXPECT_EQ(info.pid, 5151);
  EXPECT_EQ(info.window, kTerminal);

  fake.focus.set_active(std::nullopt);
  info = capture_focused_window(*fake.platform);
  EXPECT_FALSE(info.pid);
  EXPECT_FALSE(info.window);
}

// Ownership is decided only by comparing the window's pid with getpid(); a window without a pid
// never counts as ours.
TEST(Focus, OwnWindowsAreThoseOfThisProcess) {
  EXPECT_TRUE(is_own_window(kOurPrompt));
  EXPECT_FALSE(is_own_window(kEditor));
  EXPECT_FALSE(is_own_window(kNoPid));
}

// Each case fixes what the fake reports for activations, whether the remembered window is closed
// first, the expected error text (nullopt means success), the number of activation attempts and
// the exact sleeps on the fake clock.
TEST(Focus, RestoreActivatesWaitsAndRefusesWhatItCannotReach) {
  struct Case {
    const char* name;
    PreviousWindowInfo previous;
    std::vector<bool> activation_results;
    bool close_window_first;
    std::optional<std::string> error;
    size_t activations;
    Sleeps sleeps;
  };
  // A success makes one activation and then sleeps exactly 30ms. Refusals made before activating
  // leave no activation and no sleep. A failed activation is recorded once, but no sleep follows
  // it.
  const Case cases[] = {
      {"restored", remembered(kEditor), {}, false, std::nullopt, 1, {30ms}},
      {"a window without a pid is still restored", remembered(kNoPid), {}, false, std::nullopt, 1, {30ms}},
      {"nothing remembered", {}, {}, false, "No previous window to restore", 0, {}},
      {"the application has quit", remembered(kEditor), {}, true, "No previous window to restore", 0, {}},
      {"our own window is never re-activated", remembered(kOurPrompt), {}, false, "No previous window to restore",
       0, {}},
      {"the window did not become active", remembered(kEditor), {false}, false,
       "Failed to restore focus to the previous window", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for every case, so activations and sleeps from one case never show up in the
    // next.
    auto fake = platform::make_fake_platform();
    // Starting with our own prompt active means a successful restore shows up as a change of the
    // active window.
    fake.focus.set_active(kOurPrompt);
    fake.focus.script_activations(c.activation_results);
    // Only the case that remembers kEditor sets this flag, so previous.window is engaged wherever
    // it is dereferenced here.
    if (c.close_window_first) fake.focus.close_window(c.previous.window->id);

    // restore_focused_window returns nullopt on success and the error text otherwise.
    EXPECT_EQ(restore_focused_window(*fake.platform, c.previous), c.error);
    auto activations = fake.focus.activations();
    ASSERT_EQ(activations.size(), c.activations);
    if (!activations.empty()) {
      EXPECT_EQ(activations[0].window, *c.previous.window);
      // Every activation is handed the same 250ms limit for the window manager to act.
      EXPECT_EQ(activations[0].wait, 250ms) << "the wait for the window manager is bounded";
    }
    EXPECT_EQ(fake.clock.sleeps(), c.sleeps);
    if (!c.error) {
      EXPECT_EQ(fake.focus.active_window(), c.previous.window);
    }
  }
}

// The remembered application counts as active when the active window has its pid, including
// another window of that process, but never when the window is our own. With no pid on either
// side, only the identical window matches.
TEST(Focus, ThePasteTargetIsActiveOnlyWhenTheRememberedApplicationIs) {
  struct Case {
    const char* name;
    PreviousWindowInfo previous;
    std::optional<WindowRef> active;
    bool expected;
  };
  const Case cases[] = {
      {"the remembered window", remembered(kEditor), kEditor, true},
      {"a dialog of the same application", remembered(kEditor), kEditorDialog, true},
      {"another application", remembered(kEditor), kTerminal, false},
      {"our own prompt window", remembered(kEditor), kOurPrompt, false},
      {"no active window", remembered(kEditor), std::nullopt, false},
      {"nothing remembered", {}, kEditor, false},
      {"a window without pid, itself", remembered(kNoPid), kNoPid, true},
      {"a window without pid, another one", remembered(kNoPid), WindowRef{0x99, std::nullopt, "XClock"}, false},
  };
  for (const auto& c : cases) {
    auto fake = platform::make_fake_platform();
    fake.focus.set_active(c.active);
    EXPECT_EQ(is_previous_window_active(*fake.platform, c.previous), c.expected) << c.name;
  }
}

// SetUp registers the fake platform and a shared AppState with the app, installs the focus
// commands and makes our prompt the active window, as it is when the prompt calls this command.
class RestoreCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = test::make_app();
    app_->state().manage(std::shared_ptr<platform::Platform>(fake_.platform));
    app_->state().manage(state_);
    install_focus_commands(*app_);
    fake_.focus.set_active(kOurPrompt);
  }

  // Sends restore_previous_focus with empty arguments as if from the page labelled "prompt" at the
  // prompt URL, then blocks until the command answers.
  test::Answer restore() {
    test::PendingCall pending("restore_previous_focus", nlohmann::json::object(), "prompt",
                              "brevano://localhost/prompt.html");
    framework::handle_page_call(*app_, pending.call);
    return pending.wait();
  }

  // Writes under the same mutex the command locks when it reads previous_window.
  void remember(PreviousWindowInfo info) {
    std::lock_guard lock(state_->mutex);
    state_->previous_window = std::move(info);
  }

  // Members are initialised before SetUp runs, so the fake and the state already exist when SetUp
  // hands them to the app.
  platform::FakePlatform fake_ = platform::make_fake_platform();
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::unique_ptr<framework::App> app_;
};

TEST_F(RestoreCommand, BeforeAnyOpeningThereIsNothingToRestore) {
  auto answer = restore();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "No previous window to restore");
}

// A successful restore answers JSON null and leaves previous_window in place, so a second restore
// activates the same window again and sleeps another 30ms.
TEST_F(RestoreCommand, RestoringTwiceActivatesTheSameWindowAgain) {
  remember(remembered(kEditor));
  for (int i = 0; i < 2; ++i) {
    auto answer = restore();
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    // Without this reset the editor would stay active after the first restore, and the second
    // restore would not start from the prompt.
    fake_.focus.set_active(kOurPrompt);  // the prompt window came up again
  }
  auto activations = fake_.focus.activations();
  ASSERT_EQ(activations.size(), 2u);
  EXPECT_EQ(activations[0].window, kEditor);
  EXPECT_EQ(activations[1].window, kEditor);
  EXPECT_EQ(fake_.clock.sleeps(), (Sleeps{30ms, 30ms}));
  std::lock_guard lock(state_->mutex);
  EXPECT_EQ(state_->previous_window.window, kEditor) << "a restore does not consume the remembered window";
}

// A scripted false from the platform must surface as a failed answer carrying the error text, not
// as null.
TEST_F(RestoreCommand, AFailedActivationIsReportedNotPassedOffAsSuccess) {
  remember(remembered(kEditor));
  fake_.focus.script_activations({false});
  auto answer = restore();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Failed to restore focus to the previous window");
}

// No AppState is registered with the app here, so the command fails before it looks for a
// remembered window. This call is also made without a page label or URL.
TEST(RestoreCommandWithoutState, AnswersThatTheAppStateIsUnavailable) {
  auto app = test::make_app();
  auto fake = platform::make_fake_platform();
  app->state().manage(std::shared_ptr<platform::Platform>(fake.platform));
  install_focus_commands(*app);
  test::PendingCall pending("restore_previous_focus", nlohmann::json::object());
  framework::handle_page_call(*app, pending.call);
  auto answer = pending.wait();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Failed to access app state");
}

}  // namespace
}  // namespace brevano
