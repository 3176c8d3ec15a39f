/*
 * Turns on Xlib's thread support for the whole process.
 */
#include <X11/Xlib.h>

#include "platform/x11_init.h"

namespace brevano::platform {
void init_x11_threads() { XInitThreads(); }
}  // namespace brevano::platform
