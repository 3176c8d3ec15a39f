// In-memory stand-in for tests.
#pragma once

#include <atomic>

#include "platform/accessibility.h"

namespace brevano::platform {

class FakeAccessibilityTrust : public AccessibilityTrust {
 public:
  bool is_trusted() const override { return trusted.load(); }
  std::atomic<bool> trusted{true};
};

}  // namespace brevano::platform
