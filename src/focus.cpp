/*
 * Remembers the window that was active, together with its process id, and later hands the focus
 * back to it through the platform's focus interface. AppState holds the remembered value;
 * read_previous_window copies it under the state's lock, and restore_previous_focus passes that
 * copy to restore_focused_window.
 */
#include "focus.h"

#include <unistd.h>

#include "framework/bridge/commands.h"

namespace brevano {

PreviousWindowInfo capture_focused_window(platform::Platform& platform) {
  PreviousWindowInfo info;
  // The pid is copied before the window is moved into info.
  if (auto window = platform.focus->active_window()) {
    info.pid = window->pid;
    info.window = std::move(window);
  }
  return info;
}

// A window without a known pid never counts as ours.
bool is_own_window(const platform::WindowRef& window) { return window.pid && *window.pid == ::getpid(); }

std::optional<std::string> restore_focused_window(platform::Platform& platform, const PreviousWindowInfo& previous) {
  // A window without _NET_WM_PID is still a window we can give the focus to.
  if (!previous.window) return std::string(kNoPreviousWindowText);
  const auto& window = *previous.window;
  // A window that has closed gets the same text as having nothing remembered.
  if (is_own_window(window) || !platform.focus->is_open(window)) return std::string(kNoPreviousWindowText);
  if (!platform.focus->activate(window, kActivationTimeout)) return std::string(kFocusNotRestoredText);
  platform.clock->sleep_for(kAfterActivationPause);
  return std::nullopt;
}

bool is_previous_window_active(platform::Platform& platform, const PreviousWindowInfo& previous) {
  if (!previous.window) return false;
  auto active = platform.focus->active_window();
  if (!active || is_own_window(*active)) return false;
  // X reuses window ids: the same id counts only while it still belongs to the
  // same process, or the paste would land in an unrelated application.
  if (previous.window->pid) return active->pid == previous.window->pid;
  // Without a remembered pid, only the window id can be compared.
  return active->id == previous.window->id;
}

platform::Platform& platform_of(framework::App& app) {
  if (auto* platform = app.state().try_get<platform::Platform>()) return *platform;
  throw framework::CommandError("The platform layer is not available");
}

std::optional<PreviousWindowInfo> read_previous_window(framework::App& app) {
  auto* state = app.state().try_get<AppState>();
  if (!state) return std::nullopt;
  std::lock_guard lock(state->mutex);
  // A copy is returned, so a restore blocks for up to kActivationTimeout plus the pause without
  // holding the state's lock.
  return state->previous_window;
}

nlohmann::ordered_json restore_previous_focus(framework::App& app) {
  auto previous = read_previous_window(app);
  if (!previous) throw framework::CommandError(std::string(kAppStateUnavailableText));
  if (auto error = restore_focused_window(platform_of(app), *previous)) throw framework::CommandError(*error);
  return nullptr;
}

void install_focus_commands(framework::App& app) {
  app.app_commands().set_body("restore_previous_focus", [](const framework::CommandContext& ctx) {
    return restore_previous_focus(ctx.app);
  });
}

}  // namespace brevano
