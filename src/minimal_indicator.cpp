/*
 * Creates, shows and hides the small indicator window, and tells its page about state changes
 * through app events. Creation runs on the main thread and is waited for. Positioning, showing and
 * the macOS set-up are posted with run_on_main and not waited for, while hides go through
 * framework::window_request. Except for creation, each public call first checks that the indicator
 * exists, so a call made before create_minimal_indicator does nothing to the window.
 */
#include "minimal_indicator.h"

#include <cstdio>
#include <stdexcept>

#include "framework/main_thread.h"
#include "framework/windows.h"
#include "macos_window.h"

namespace brevano {
namespace {

// Delay after which show_minimal_indicator_error hides the window again.
constexpr guint kErrorHideDelayMs = 2000;

// Null when there is no windowing layer or no window with this label; the posted tasks check for
// that.
GtkWindow* find_window(framework::App& app, std::string_view label) {
  auto* windows = app.windows();
  auto* handle = windows ? windows->find(label) : nullptr;
  return handle ? handle->window : nullptr;
}

framework::WindowOptions indicator_options() {
  framework::WindowOptions options;
  options.label = kMinimalIndicatorLabel;
  options.page = "minimal-indicator.html";
  options.title = "";
  options.width = 200;
  options.height = 72;
  options.resizable = true;  // for GTK only; the user cannot (set_window_functions)
  options.decorated = false;
  options.transparent = true;
  options.skip_taskbar = true;
  options.accept_focus = false;
  options.keep_above = true;
  options.sticky = true;
  options.type_hint = GDK_WINDOW_TYPE_HINT_UTILITY;
  return options;
}

// Only logs, because failures inside posted work have no caller to return to.
void print_failure(const char* what, const std::optional<std::string>& error) {
  if (error) std::fprintf(stderr, "%s: %s\n", what, error->c_str());
}

}  // namespace

void create_minimal_indicator(framework::App& app) {
  framework::run_on_main_wait([&app] {
    if (!app.windows()) throw std::runtime_error("the windowing layer is not ready");
    const auto options = indicator_options();
    // No resizing by the user (nor maximising, which would resize it). The
    // functions are listed one by one: window managers such as openbox do
    // not honour "all but".
    set_window_functions(app.windows()->create(options).window,
                         static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
  });
  // Posted only after the waited-for creation has finished, so find_window can see the new window.
  bool posted = framework::run_on_main([&app] {
    print_failure("Failed to configure minimal indicator for macOS",
                  configure_minimal_indicator_macos(find_window(app, kMinimalIndicatorLabel)));
  });
  // A refused post means the main loop has gone, and the creation is reported as failed.
  if (!posted) throw std::runtime_error(framework::MainLoopGone().what());
  // Leaves the indicator hidden after creation; a failure of that hide is only logged.
  print_failure("Failed to hide minimal indicator after creation",
                framework::window_request(app, kMinimalIndicatorLabel, framework::WindowRequest::Hide));
}

std::optional<std::string> show_minimal_indicator(framework::App& app) {
  // With no indicator there is nothing to show, and this counts as success, not as an error.
  if (!framework::window_exists(app, kMinimalIndicatorLabel)) return std::nullopt;
  bool posted = framework::run_on_main([&app] {
    GtkWindow* window = find_window(app, kMinimalIndicatorLabel);
    // The window may have disappeared by the time the posted task runs.
    if (!window) return;
    print_failure("Failed to position minimal indicator", position_window_near_cursor(window, app_screens(app)));
    print_failure("Failed to show minimal indicator", show_window_without_focus(window));
  });
  if (!posted) return std::string(framework::MainLoopGone().what());
  // Emitted once the work is queued, which may be before the window is actually shown.
  app.emit("minimal-reset", nullptr);
  return std::nullopt;
}

std::optional<std::string> hide_minimal_indicator(framework::App& app) {
  if (!framework::window_exists(app, kMinimalIndicatorLabel)) return std::nullopt;
  return framework::window_request(app, kMinimalIndicatorLabel, framework::WindowRequest::Hide);
}

void show_minimal_indicator_error(framework::App& app) {
  if (!framework::window_exists(app, kMinimalIndicatorLabel)) return;
  app.emit("minimal-error", nullptr);
  // A main-loop timer: nothing blocks for the two seconds, and the hide runs
  // where windows live.
  g_timeout_add(
      kErrorHideDelayMs,
      [](gpointer data) -> gboolean {
        // The timer holds a raw pointer to the App, so the App must outlive the two-second delay.
        auto& owner = *static_cast<framework::App*>(data);
        framework::window_request(owner, kMinimalIndicatorLabel, framework::WindowRequest::Hide);
        // Removing the source makes the timer fire once.
        return G_SOURCE_REMOVE;
      },
      &app);
}

void cancel_minimal_mode(framework::App& app) {
  if (framework::window_exists(app, kMinimalIndicatorLabel)) {
    framework::window_request(app, kMinimalIndicatorLabel, framework::WindowRequest::Hide);
  }
  // This emit depends only on the prompt window and happens even when no indicator exists.
  if (framework::window_exists(app, "prompt")) app.emit("cancel-minimal", nullptr);
}

}  // namespace brevano
