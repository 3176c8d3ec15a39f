/*
 * Closing any of the three own windows ("main", "prompt", "minimal-indicator") hides it and tells
 * its page instead of destroying it. A focus gain of "main" runs the stored focus task as a
 * spawned task. A second launch brings "main" forward unless it was launched at login.
 */
#include "window_lifecycle.h"

#include <mutex>

#include "framework/windows.h"
#include "lib.h"

namespace brevano {
namespace {

using framework::WindowRequest;

// focus_task is only read or replaced while this mutex is held.
std::mutex focus_task_mutex;
std::function<void(framework::App&)> focus_task;

bool is_own_window(const std::string& label) {
  return label == "main" || label == "prompt" || label == "minimal-indicator";
}

}  // namespace

bool handle_close_requested(framework::App& app, const std::string& label) {
  // Any other label returns false, so the close is not cancelled here.
  if (!is_own_window(label)) return false;
  framework::window_request(app, label, WindowRequest::Hide);
  // The page of the window learns of it, so it can end what it was doing
  // (the prompt window drops its run and its opening).
  app.emit("window://close-requested", nlohmann::ordered_json{{"label", label}});
  return true;
}

void set_main_window_focus_task(std::function<void(framework::App&)> task) {
  std::lock_guard lock(focus_task_mutex);
  focus_task = std::move(task);
}

void install_window_event_hooks(framework::App& app) {
  auto* windows = app.windows();
  windows->on_close_requested = [&app](const std::string& label) { return handle_close_requested(app, label); };
  windows->on_focus_changed = [&app](const std::string& label, bool focused) {
    if (label != "main" || !focused) return;
    std::function<void(framework::App&)> task;
    {
      std::lock_guard lock(focus_task_mutex);
      // The task is copied under the lock and run outside it, so a replacement made meanwhile
      // leaves this run untouched.
      task = focus_task;
    }
    if (task) app.runtime().spawn([&app, task] { task(app); });
  };
}

void on_second_instance(framework::App& app, const std::vector<std::string>& args, const std::string&) {
  if (launched_at_login(args)) return;
  // Each request is sent even when an earlier one failed.
  for (auto request : {WindowRequest::Show, WindowRequest::SetFocus, WindowRequest::Unminimize}) {
    framework::window_request(app, "main", request);
  }
}

std::optional<std::string> show_main_window(framework::App& app) {
  // A missing main window counts as success, not as an error.
  if (!framework::window_exists(app, "main")) return std::nullopt;
  for (auto request : {WindowRequest::Show, WindowRequest::SetFocus, WindowRequest::Unminimize}) {
    // This stops at the first failure, unlike on_second_instance.
    if (auto error = framework::window_request(app, "main", request)) return error;
  }
  return std::nullopt;
}

}  // namespace brevano
