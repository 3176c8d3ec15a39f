// The minimal indicator: a small window near the pointer that never takes
// the focus, shown while a prompt runs in minimal mode.
#pragma once

#include "framework/app.h"

namespace brevano {

// Main thread. Throws with the reason when the window cannot be created.
void create_minimal_indicator(framework::App& app);

}  // namespace brevano
