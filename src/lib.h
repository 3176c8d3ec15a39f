// Start-up, the set-up sequence and the shared state objects.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "platform/platform.h"

namespace brevano {

// The application that had the focus before the prompt window opened.
struct PreviousWindowInfo {
  std::optional<std::int32_t> pid;
  // X11 activates windows, not processes: the active window itself.
  std::optional<platform::WindowRef> window;
};

struct AppState {
  std::mutex mutex;
  PreviousWindowInfo previous_window;
};

// The version of an update found by a check of this process, if any.
struct UpdateState {
  std::mutex mutex;
  std::optional<std::string> version;
};

// True when any argument, the program path included, is exactly "--autostart".
bool launched_at_login(const std::vector<std::string>& args);

// The process entry: never returns while the application runs.
int run(int argc, char** argv);

// The set-up sequence, once, on the main thread when the loop is ready.
// Returns the error text that ends start-up, or nullopt.
std::optional<std::string> setup_app(framework::App& app);

}  // namespace brevano
