// Native set-up of the application and its utility windows.
#pragma once

#include "framework/app.h"

namespace brevano {

// The process shows a tray icon but no entry of its own in task switchers.
// X11 has no process-wide policy for that: the prompt window and the
// indicator carry skip-taskbar and skip-pager hints when they are created,
// and the main window stays a normal window. Nothing is left to do here.
void set_accessory_mode(framework::App& app);

}  // namespace brevano
