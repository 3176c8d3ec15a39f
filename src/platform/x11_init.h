// Process-wide X11 set-up that must happen before any other library talks to X.
#pragma once

namespace brevano::platform {
// Makes Xlib safe for the several connections and threads we use.
void init_x11_threads();
}  // namespace brevano::platform
