// The pieces make_x11_platform() puts together; each owns its X connection.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace brevano::platform::x11 {

std::unique_ptr<Focus> make_focus();
std::unique_ptr<KeySynthesis> make_key_synthesis();
// Starts watching CLIPBOARD before it returns, so no change is missed.
std::unique_ptr<ClipboardChangeCounter> make_clipboard_change_counter();
std::unique_ptr<Screens> make_screens();

}  // namespace brevano::platform::x11
