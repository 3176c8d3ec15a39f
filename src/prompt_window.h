// The prompt window: created hidden at start-up, shown by prompt openings.
#pragma once

#include <string>

#include "framework/app.h"

namespace brevano {

// Main thread. Throws with the reason when the window cannot be created.
void create_prompt_window(framework::App& app, const std::string& page);

}  // namespace brevano
