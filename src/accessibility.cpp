/*
 * Answers false when the platform has no accessibility service.
 */
#include "accessibility.h"

namespace brevano {

bool is_accessibility_trusted(const platform::Platform& platform) {
  return platform.accessibility && platform.accessibility->is_trusted();
}

}  // namespace brevano
