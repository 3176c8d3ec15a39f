// The prompt window and the minimal indicator on a real X server with a
// window manager: where they appear, who gets the focus, the hints the window
// manager sees, hiding, and the restart that gives the prompt window a fresh
// page. The X11 platform supplies the pointer, the monitors and the focus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app_harness.h"
#include "lib.h"
#include "macos_window.h"
#include "minimal_indicator.h"
#include "platform/platform.h"
#include "prompt_window.h"

namespace brevano::integration {
namespace {

// Trailing newlines and spaces are stripped so xdotool's window id parses and xprop output
// compares cleanly; a failed popen gives an empty string.
std::string shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// An empty answer, such as xdotool finding no active window, gives 0.
std::uint64_t active_window_id() {
  auto text = shell("xdotool getactivewindow 2>/dev/null");
  return text.empty() ? 0 : std::stoull(text);
}

// A widget without a GdkWindow, not yet realized, counts as off screen.
bool mapped_on_screen(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk_window && !(gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_WITHDRAWN);
}

// The root-relative origin of the window, as the window manager placed it.
platform::Point origin_of(GtkWindow* window) {
  platform::Point point;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &point.x, &point.y);
  return point;
}

// Runs `job` on a worker thread (as command tasks run) while the main loop
// turns, and returns its result.
template <typename Job>
auto on_worker(Job job) {
  // The result is optional because the job's return type need not be default-constructible; only
  // the worker fills it.
  std::optional<decltype(job())> result;
  std::atomic<bool> done{false};
  // spin_until turns the main loop while the job runs, so work the job hands to the main thread
  // can proceed.
  std::thread worker([&] {
    result.emplace(job());
    done = true;
  });
  bool finished = spin_until([&] { return done.load(); });
  // join waits even past the spin timeout, so result is filled once the worker returns; a timeout
  // is only reported as a failure.
  worker.join();
  EXPECT_TRUE(finished) << "the worker did not finish in time";
  return *result;
}

// One app is shared by the suite; the X11 platform and a fresh AppState are added to its state
// once for all tests.
class PromptWindowsTest : public AppTest {
 protected:
  static void SetUpTestSuite() {
    AppTest::SetUpTestSuite();
    try {
      // make_x11_platform throws without a usable X server; the suite goes on and SetUp skips each
      // test.
      app().state().manage(std::shared_ptr<platform::Platform>(platform::make_x11_platform()));
      app().state().manage(std::make_shared<AppState>());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "no X11 platform: %s\n", e.what());
    }
  }

  void SetUp() override {
    AppTest::SetUp();
    if (!app_platform(app())) GTEST_SKIP() << "the X11 platform is not available";
  }

  GtkWindow* window(const std::string& label) { return harness().window(label).window; }
  // A window without a native id gives 0, which never equals an active window's id.
  std::uint64_t xid(const std::string& label) { return native_window_id(window(label)).value_or(0); }

  // Shows and focuses the main window, as if the user worked in it.
  void focus_main() {
    framework::window_request(app(), "main", framework::WindowRequest::Show);
    framework::window_request(app(), "main", framework::WindowRequest::SetFocus);
    // The window manager grants focus asynchronously, so xdotool's view of the active window is
    // polled.
    ASSERT_TRUE(poll_until([&] { return active_window_id() == xid("main"); })) << "main never became active";
  }

  void hide(const std::string& label) {
    framework::window_request(app(), label, framework::WindowRequest::Hide);
    ASSERT_TRUE(spin_until([&] { return !mapped_on_screen(window(label)); })) << label << " stays on screen";
  }

  // Listens for the event from any target; the page's call resolves with the handler number as
  // text.
  void listen(const std::string& label, const std::string& event, int handler) {
    const json args = {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}};
    ASSERT_EQ(page_call(view(label), "plugin:event|listen", args), resolved(std::to_string(handler)));
  }

  // True once any delivery the page received is that event.
  bool saw_event(const std::string& label, const std::string& event) {
    for (const auto& delivery : seen_deliveries(view(label))) {
      if (delivery.value("kind", "") == "event" && delivery.value("event", "") == event) return true;
    }
    return false;
  }
};

TEST_F(PromptWindowsTest, IndicatorAppearsAtThePointerWithoutTakingTheFocus) {
  ASSERT_NO_FATAL_FAILURE(focus_main());
  listen(kMinimalIndicatorLabel, "minimal-reset", 101);
  // --sync waits until the pointer has moved, so the indicator reads the new position.
  shell("xdotool mousemove --sync 500 300");
  // Kept to check that showing the indicator leaves the focus where it was.
  const auto active_before = active_window_id();

  // No error from show_minimal_indicator is std::nullopt.
  EXPECT_EQ(on_worker([&] { return show_minimal_indicator(app()); }), std::nullopt);
  GtkWindow* indicator = window(kMinimalIndicatorLabel);
  ASSERT_TRUE(spin_until([&] { return mapped_on_screen(indicator); })) << "the indicator was not mapped";
  // The window manager may move the window after mapping, so the origin is polled for up to three
  // seconds.
  EXPECT_TRUE(poll_until([&] { return origin_of(indicator).x == 499 && origin_of(indicator).y == 294; }, 3s))
      << "at " << origin_of(indicator).x << "," << origin_of(indicator).y;
  spin_for(300ms);  // time for a window manager that would hand it the focus
  EXPECT_EQ(active_window_id(), active_before);
  EXPECT_FALSE(gtk_window_is_active(indicator));
  EXPECT_TRUE(poll_until([&] { return saw_event(kMinimalIndicatorLabel, "minimal-reset"); }, 3s));

  // What the window manager was told, after a hide-and-show cycle.
  const auto properties = shell("xprop -id " + std::to_string(xid(kMinimalIndicatorLabel)) +
                                " _NET_WM_STATE _NET_WM_DESKTOP _NET_WM_WINDOW_TYPE WM_HINTS _NET_WM_ALLOWED_ACTIONS");
  // xprop prints each set hint by name; the input hint of False keeps the indicator from being
  // handed the keyboard focus.
  for (const char* expected : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                               "_NET_WM_WINDOW_TYPE_UTILITY", "Client accepts input or input focus: False"}) {
    EXPECT_NE(properties.find(expected), std::string::npos) << expected << " missing in:\n" << properties;
  }
  // On every desktop: openbox says so with the desktop "all", others with
  // the sticky state.
  EXPECT_TRUE(properties.find("_NET_WM_STATE_STICKY") != std::string::npos ||
              properties.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos)
      << properties;
  // Without the resize action the window manager offers the user no resizing.
  EXPECT_EQ(properties.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << "the user may resize it";

  EXPECT_EQ(on_worker([&] { return hide_minimal_indicator(app()); }), std::nullopt);
  EXPECT_TRUE(spin_until([&] { return !mapped_on_screen(indicator); })) << "still on screen";
}

TEST_F(PromptWindowsTest, AnErrorHidesTheIndicatorTwoSecondsLater) {
  listen(kMinimalIndicatorLabel, "minimal-error", 102);
  on_worker([&] { return show_minimal_indicator(app()); });
  GtkWindow* indicator = window(kMinimalIndicatorLabel);
  ASSERT_TRUE(spin_until([&] { return mapped_on_screen(indicator); }));

  // The error event reaches the page first; the hide follows after a delay checked below.
  on_worker([&] {
    show_minimal_indicator_error(app());
    return true;
  });
  EXPECT_TRUE(poll_until([&] { return saw_event(kMinimalIndicatorLabel, "minimal-error"); }, 1s));
  // At 1.5 s the indicator must still be mapped, and within 2 s more it must be gone, so the hide
  // lands between 1.5 and about 3.5 s after the error.
  spin_for(1500ms);
  EXPECT_TRUE(mapped_on_screen(indicator)) << "hidden before its two seconds were up";
  EXPECT_TRUE(spin_until([&] { return !mapped_on_screen(indicator); }, 2s)) << "never hidden";
}

TEST_F(PromptWindowsTest, CancellingHidesTheIndicatorAndTellsThePromptPage) {
  listen(kPromptWindowLabel, "cancel-minimal", 103);
  on_worker([&] { return show_minimal_indicator(app()); });
  GtkWindow* indicator = window(kMinimalIndicatorLabel);
  ASSERT_TRUE(spin_until([&] { return mapped_on_screen(indicator); }));

  on_worker([&] {
    // Cancelling both hides the indicator and sends cancel-minimal to the prompt window's page,
    // checked in that order below.
    cancel_minimal_mode(app());
    return true;
  });
  EXPECT_TRUE(spin_until([&] { return !mapped_on_screen(indicator); })) << "still on screen";
  EXPECT_TRUE(poll_until([&] { return saw_event(kPromptWindowLabel, "cancel-minimal"); }, 3s));
}

TEST_F(PromptWindowsTest, PromptWindowShowsCentredWithTheFocusAndHides) {
  ASSERT_NO_FATAL_FAILURE(focus_main());
  shell("xdotool mousemove --sync 100 100");
  GtkWindow* prompt = window(kPromptWindowLabel);

  EXPECT_EQ(on_worker([&] { return show_and_focus_window(app()); }), std::nullopt);
  ASSERT_TRUE(spin_until([&] { return mapped_on_screen(prompt); })) << "the prompt window was not mapped";
  EXPECT_TRUE(poll_until([&] { return active_window_id() == xid(kPromptWindowLabel); }))
      << "the prompt window did not get the focus";

  int width = 0, height = 0;
  gtk_window_get_size(prompt, &width, &height);
  // 700 by 62 is both the asserted size and the size passed to centred_origin below.
  EXPECT_EQ(width, 700);
  EXPECT_EQ(height, 62);
  const auto monitors = app_platform(app())->screens->monitors();
  // The expected origin comes from centred_origin given the pointer at 100,100, the platform's
  // monitors and the window size; an empty result fails the assertion.
  const auto expected = centred_origin({100, 100}, monitors, 700, 62);
  ASSERT_TRUE(expected);
  EXPECT_TRUE(poll_until([&] { return origin_of(prompt).x == expected->x && origin_of(prompt).y == expected->y; },
                         3s))
      << "at " << origin_of(prompt).x << "," << origin_of(prompt).y << ", expected " << expected->x << ","
      << expected->y;

  // The user may not resize it (closing and minimising are left to the
  // window manager: openbox keeps both); its page grows and shrinks it.
  const auto actions = shell("xprop -id " + std::to_string(xid(kPromptWindowLabel)) + " _NET_WM_ALLOWED_ACTIONS");
  EXPECT_NE(actions.find("_NET_WM_ACTION_MOVE"), std::string::npos) << actions;
  for (const char* refused : {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ"}) {
    EXPECT_EQ(actions.find(refused), std::string::npos) << refused << " allowed: " << actions;
  }
  // The program may still resize the window though the user may not: the height goes to 300 and
  // back to 62, each change polled for up to three seconds.
  gtk_window_resize(prompt, 700, 300);
  EXPECT_TRUE(poll_until([&] {
    gtk_window_get_size(prompt, &width, &height);
    return height == 300;
  }, 3s)) << "height stays " << height;
  gtk_window_resize(prompt, 700, 62);
  EXPECT_TRUE(poll_until([&] {
    gtk_window_get_size(prompt, &width, &height);
    return height == 62;
  }, 3s)) << "height stays " << height;

  ASSERT_NO_FATAL_FAILURE(hide(kPromptWindowLabel));
}

// A second opening from inside our prompt window must keep the application
// remembered before it, or the paste would go to ourselves.
TEST_F(PromptWindowsTest, AnOpeningFromOurPromptWindowKeepsTheEarlierRememberedWindow) {
  ASSERT_NO_FATAL_FAILURE(focus_main());
  const PromptContext no_copy{"p1", false, false, false};
  on_worker([&] {
    open_prompt_window(app(), no_copy);
    return true;
  });
  ASSERT_TRUE(poll_until([&] { return active_window_id() == xid(kPromptWindowLabel); }));
  auto& state = app().state().get<AppState>();
  // Takes a copy of previous_window while holding AppState's mutex.
  auto remembered = [&] {
    std::lock_guard lock(state.mutex);
    return state.previous_window;
  };
  ASSERT_TRUE(remembered().window);
  EXPECT_EQ(remembered().window->id, xid("main"));
  // The main window belongs to this test process, so the remembered pid is ours.
  EXPECT_EQ(remembered().pid, static_cast<std::int32_t>(getpid()));

  on_worker([&] {
    open_prompt_window(app(), no_copy);
    return true;
  });
  // After the second opening the prompt window has the focus, yet the remembered window must still
  // be main.
  ASSERT_TRUE(remembered().window);
  EXPECT_EQ(remembered().window->id, xid("main")) << "the prompt window itself was remembered";
  // Empties what the openings left in pending_prompt so later tests start without it.
  pending_prompt().take();
  ASSERT_NO_FATAL_FAILURE(hide(kPromptWindowLabel));
}

TEST_F(PromptWindowsTest, RestartGivesAFreshPromptWindowThatLoadsItsPage) {
  GtkWindow* old_window = window(kPromptWindowLabel);
  // The marker tells whether the new window's page is a fresh document.
  run_js(view(kPromptWindowLabel), "window.__marker = 'old document'; return 1;");

  EXPECT_EQ(on_worker([&] { return restart_prompt_window(app()); }), std::nullopt);

  EXPECT_TRUE(harness().destroyed(kPromptWindowLabel)) << "the old window was not destroyed";
  auto* handle = app().windows()->find(kPromptWindowLabel);
  ASSERT_NE(handle, nullptr) << "no new prompt window";
  EXPECT_NE(handle->window, old_window);
  // The script returns the pathname only once readyState is complete, otherwise false, so the poll
  // ends on a loaded prompt.html.
  EXPECT_TRUE(poll_until([&] {
    return run_js(handle->view, "return document.readyState === 'complete' && location.pathname;") ==
           "/prompt.html";
  })) << "the new page did not load";
  EXPECT_EQ(run_js(handle->view, "return window.__marker ?? null;"), nullptr) << "the old document survived";
  spin_for(300ms);  // the preparation's show and hide have run
  EXPECT_FALSE(mapped_on_screen(handle->window)) << "the new window is not hidden";

  // Give the suite back a prompt window the harness knows.
  app().windows()->destroy(kPromptWindowLabel);
  harness().open(kPromptWindowLabel);
  harness().wait_loaded(kPromptWindowLabel, 1);
}

}  // namespace
}  // namespace brevano::integration
