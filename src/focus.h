// Which application had the focus before our windows came up, and giving the
// focus back to it before a paste.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "lib.h"
#include "platform/platform.h"

namespace brevano {

inline constexpr std::string_view kNoPreviousWindowText = "No previous window to restore";
inline constexpr std::string_view kFocusNotRestoredText = "Failed to restore focus to the previous window";
inline constexpr std::string_view kAppStateUnavailableText = "Failed to access app state";

// How long a restore waits for the window manager to make the window active.
inline constexpr std::chrono::milliseconds kActivationTimeout{250};
// After the activation, so the application holds the keyboard focus before a paste.
inline constexpr std::chrono::milliseconds kAfterActivationPause{30};

// The active window now, with its process; both none when no window is
// active. Any thread.
PreviousWindowInfo capture_focused_window(platform::Platform& platform);

// A window of this process (main window, prompt window, indicator). An opening
// started while one of them is active keeps the window it remembered before,
// so a restore never hands the focus to ourselves.
bool is_own_window(const platform::WindowRef& window);

// Activates the remembered window, waits until it is active (at most
// kActivationTimeout), then pauses kAfterActivationPause. Answers nullopt on
// success, else the error text: kNoPreviousWindowText when nothing is
// remembered, the window is ours or it has gone; kFocusNotRestoredText when
// it did not become active. Any thread; blocks the caller.
std::optional<std::string> restore_focused_window(platform::Platform& platform, const PreviousWindowInfo& previous);

// Whether the active window belongs to the remembered application, i.e. a
// paste now would reach it.
bool is_previous_window_active(platform::Platform& platform, const PreviousWindowInfo& previous);

// The platform registered in the application state; throws CommandError
// when there is none.
platform::Platform& platform_of(framework::App& app);

// AppState's remembered window, copied under its lock; nullopt when AppState
// is not registered.
std::optional<PreviousWindowInfo> read_previous_window(framework::App& app);

// The body of `restore_previous_focus`: null, or throws CommandError with the
// restore's error text. The remembered value stays as it is.
nlohmann::ordered_json restore_previous_focus(framework::App& app);

// Installs the body of restore_previous_focus.
void install_focus_commands(framework::App& app);

}  // namespace brevano
