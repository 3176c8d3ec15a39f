// Windows live as long as the process: closing one only hides it. A focus
// gain of the main window refreshes the shortcuts; a second launch brings the
// main window forward.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace brevano {

// Installs the close and focus hooks on the application's windows.
void install_window_event_hooks(framework::App& app);

// The close rule: true (close cancelled, window hidden) for our three windows.
bool handle_close_requested(framework::App& app, const std::string& label);

// Work started as its own task on every focus gain of the main window.
void set_main_window_focus_task(std::function<void(framework::App&)> task);

void on_second_instance(framework::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Show, focus and unminimise "main"; returns the first failure's text.
std::optional<std::string> show_main_window(framework::App& app);

}  // namespace brevano
