/*
 * Implements the App handle's constructor, windows setter and mutex-guarded exit-hook list, plus
 * the XDG base-directory lookups that data_dir joins with the configured identifier.
 */
#include "framework/app.h"

#include <cstdlib>

#include "framework/windows.h"

namespace brevano::framework {

App::App(AppConfig config, std::vector<std::string> process_args)
    : config_(std::move(config)), process_args_(std::move(process_args)) {}

App::~App() = default;

void App::set_windows(std::unique_ptr<Windows> windows) { windows_ = std::move(windows); }

void App::add_exit_hook(std::function<void()> hook) {
  std::lock_guard lock(exit_hooks_mutex_);
  exit_hooks_.push_back(std::move(hook));
}

void App::run_exit_hooks() noexcept {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(exit_hooks_mutex_);
    // Hooks run after the lock is released, so a hook may add another without deadlock; hooks
    // added during this pass wait for a later call.
    hooks.swap(exit_hooks_);
  }
  for (auto& hook : hooks) {
    try {
      hook();
    } catch (...) {
    }
  }
}

namespace {

std::filesystem::path xdg_dir(const char* variable, const char* fallback_below_home) {
  // Only a non-empty absolute value counts; otherwise HOME is used, or /tmp without it, e.g.
  // HOME=/home/u gives /home/u/.local/share.
  if (const char* value = std::getenv(variable); value && *value == '/') return value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / fallback_below_home;
}

}  // namespace

std::filesystem::path user_data_home() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path user_config_home() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path App::data_dir() const { return user_data_home() / config_.identifier; }

}  // namespace brevano::framework
