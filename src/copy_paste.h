// The simulated copy and paste keystrokes, sent to whichever window is active
// when they run. The keystroke routines run on the main thread only, as jobs
// that workers post without waiting for them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "platform/platform.h"

namespace brevano {

inline constexpr std::string_view kPasteNeedsAccessibilityText =
    "Accessibility permission required for paste simulation";
inline constexpr std::string_view kPasteWithoutFocusText =
    "Paste not sent: the focus could not be restored to the previous window; the text stays on the clipboard";

// Between releasing the modifiers and the chord: lets the target application
// see the releases first. Blocks the main thread.
inline constexpr std::chrono::milliseconds kModifierReleasePause{50};

// Main thread only. Releases the modifiers, pauses, then sends Control+C (or
// Control+Shift+C to a terminal). nullopt on success, else the error's text.
std::optional<std::string> simulate_copy(platform::Platform& platform);
// The same with Control+V / Control+Shift+V.
std::optional<std::string> simulate_paste(platform::Platform& platform);

// Posts the copy job to the main thread and returns without waiting for it;
// a failure of the copy is only written to standard error. Answers the
// framework's error text when the main loop no longer takes jobs. The
// platform must outlive the job (the registered one lives for the process).
std::optional<std::string> post_copy_job(platform::Platform& platform);

// The body of `simulate_paste_command`: checks the accessibility trust and
// that the remembered window is active again, posts the paste job and
// answers null before the paste happens; throws CommandError otherwise.
nlohmann::ordered_json simulate_paste_command(framework::App& app);

// Installs the body of simulate_paste_command.
void install_copy_paste_commands(framework::App& app);

}  // namespace brevano
