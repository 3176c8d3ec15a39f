// The minimal indicator: a small window near the pointer that never takes
// the focus, shown while a prompt runs in minimal mode.
//
// The window is created once by the set-up and never again. Every function
// here may be called from any thread except where noted; native window work
// is posted to the main thread and not waited for, so a "success" means the
// work was queued. Failures inside that work go to standard error.
#pragma once

#include <optional>
#include <string>

#include "framework/app.h"

namespace brevano {

inline constexpr const char* kMinimalIndicatorLabel = "minimal-indicator";

// Builds the indicator hidden. Throws with the reason when the window cannot
// be created or its set-up cannot be posted to the main thread.
void create_minimal_indicator(framework::App& app);

// Places the indicator next to the pointer and shows it without focus, then
// emits "minimal-reset". Succeeds without effect when there is no indicator;
// answers the error text when the work cannot be posted.
std::optional<std::string> show_minimal_indicator(framework::App& app);

// Hides the indicator; answers the hide's failure text.
std::optional<std::string> hide_minimal_indicator(framework::App& app);

// Emits "minimal-error" and hides the indicator 2 s later on the main loop's
// timer (no thread waits). Several pending hides each run when their time is
// up, also when the indicator has been shown again meanwhile.
void show_minimal_indicator_error(framework::App& app);

// Hides the indicator and, when the prompt window exists, emits
// "cancel-minimal" so its page stops the run. Never fails.
void cancel_minimal_mode(framework::App& app);

}  // namespace brevano
