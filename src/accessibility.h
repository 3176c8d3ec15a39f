// Whether this process may send keystrokes to other applications.
#pragma once

#include "platform/platform.h"

namespace brevano {

// Asked afresh at every use (the answer can change while we run) and never
// prompts the user. X11: the display is reachable and has XTest.
bool is_accessibility_trusted(const platform::Platform& platform);

}  // namespace brevano
