// Whether this process may synthesise key events in other applications.
#pragma once

#include <memory>

namespace brevano::platform {

class AccessibilityTrust {
 public:
  virtual ~AccessibilityTrust() = default;
  // Asked afresh on every call; never prompts the user.
  virtual bool is_trusted() const = 0;
};

// X11: trusted when the display is reachable and has the XTest extension.
std::unique_ptr<AccessibilityTrust> make_x11_accessibility_trust();

}  // namespace brevano::platform
