#include "macos_window.h"

namespace brevano {

void set_accessory_mode(framework::App&) {}

}  // namespace brevano
