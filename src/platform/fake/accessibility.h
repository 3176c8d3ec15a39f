// In-memory stand-in for tests.
#pragma once

#include <atomic>

#include "platform/accessibility.h"

namespace brevano::platform {

class FakeAccessibilityTrust : public AccessibilityTrust {
 public:
  bool is_trusted() const override {
    queries.fetch_add(1);
    return trusted.load();
  }
  std::atomic<bool> trusted{true};
  // How often the answer was asked for: callers must not keep an old answer.
  mutable std::atomic<int> queries{0};
};

}  // namespace brevano::platform
