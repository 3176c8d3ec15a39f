#include "platform/accessibility.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace brevano::platform {
namespace {

class X11AccessibilityTrust : public AccessibilityTrust {
 public:
  bool is_trusted() const override {
    // A connection of its own: this is asked from worker threads.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    bool present = XTestQueryExtension(display, &event_base, &error_base, &major, &minor);
    XCloseDisplay(display);
    return present;
  }
};

}  // namespace

std::unique_ptr<AccessibilityTrust> make_x11_accessibility_trust() { return std::make_unique<X11AccessibilityTrust>(); }

}  // namespace brevano::platform
