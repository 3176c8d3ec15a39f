/*
 * Builds the X11 Platform by filling each of its services from its own factory, in the order
 * shown. It adds a clock on std::chrono::steady_clock whose sleep blocks the calling thread.
 */
#include <thread>

#include "platform/platform.h"
#include "platform/x11/parts.h"

namespace brevano::platform {
namespace {

class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::unique_ptr<Platform> make_x11_platform() {
  auto platform = std::make_unique<Platform>();
  platform->focus = x11::make_focus();
  platform->keys = x11::make_key_synthesis();
  platform->clipboard_changes = x11::make_clipboard_change_counter();
  platform->screens = x11::make_screens();
  platform->accessibility = make_x11_accessibility_trust();
  platform->clock = std::make_unique<SteadyClock>();
  return platform;
}

}  // namespace brevano::platform
