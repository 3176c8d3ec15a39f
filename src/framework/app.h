// The application handle: configuration, shared state, task runtime, events,
// command tables and windows. One instance lives for the whole process and is
// shared by reference; "cloning the handle" means passing this reference.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/bridge/commands.h"
#include "framework/bridge/events.h"
#include "framework/config.h"
#include "framework/runtime.h"

namespace brevano::framework {

class Windows;

// Shared state objects by type. Each object guards its own value; the
// container only hands out references and is filled during set-up.
class StateContainer {
 public:
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    values_[std::type_index(typeid(T))] = std::move(value);
  }
  template <typename T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <typename T>
  T& get() const {
    if (auto* value = try_get<T>()) return *value;
    throw std::logic_error(std::string("state not registered: ") + typeid(T).name());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

class App {
 public:
  App(AppConfig config, std::vector<std::string> process_args);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppConfig& config() const { return config_; }
  const std::vector<std::string>& process_args() const { return process_args_; }
  StateContainer& state() { return state_; }
  TaskRuntime& runtime() { return runtime_; }
  EventHub& events() { return events_; }

  // The application's own commands and the framework services' commands.
  CommandTable& app_commands() { return app_commands_; }
  CommandTable& plugin_commands() { return plugin_commands_; }

  // The application's command handler (returns false for a name it does not know).
  using CommandHandler = std::function<bool(App&, Call&)>;
  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
  bool route_app_command(Call& call) { return command_handler_ && command_handler_(*this, call); }

  // Windows by label. Main thread only; null until the windowing layer exists.
  Windows* windows() { return windows_.get(); }
  void set_windows(std::unique_ptr<Windows> windows);

  // Sends an event to every page that listens for it. Any thread.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) { events_.emit(event, payload); }

  // Ends the event loop; the process then runs its exit hooks and exits 0.
  void set_quit_handler(std::function<void()> handler) { quit_handler_ = std::move(handler); }
  void quit() {
    if (quit_handler_) quit_handler_();
  }

  // Work that must finish before the process ends on purpose (exit, restart),
  // such as writing pending store files. Run in registration order.
  void add_exit_hook(std::function<void()> hook);
  void run_exit_hooks() noexcept;

  // The per-user data directory, named after the application identifier.
  std::filesystem::path data_dir() const;

 private:
  AppConfig config_;
  std::vector<std::string> process_args_;
  StateContainer state_;
  TaskRuntime runtime_;
  EventHub events_;
  CommandTable app_commands_;
  CommandTable plugin_commands_;
  std::unique_ptr<Windows> windows_;
  CommandHandler command_handler_;
  std::function<void()> quit_handler_;
  std::mutex exit_hooks_mutex_;
  std::vector<std::function<void()>> exit_hooks_;
};

// $XDG_DATA_HOME (or ~/.local/share), read afresh on every call.
std::filesystem::path user_data_home();
std::filesystem::path user_config_home();

}  // namespace brevano::framework
