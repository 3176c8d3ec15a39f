// Where the prompt window and the indicator go. Each case is also computed
// the original way, in macOS global coordinates (origin at the bottom-left of
// the primary monitor, y up) and turned back into X11's top-left ones: both
// must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "macos_window.h"

namespace brevano {
namespace {

using platform::Monitor;
using platform::Point;
using platform::Rect;

// Flips y-down coordinates into y-up ones measured from the first monitor's height.
struct YUp {
  double primary_height;  // the first monitor is the primary, at (0, 0)
  double point_y(int y) const { return primary_height - y; }
  // A rectangle's y-up origin is its bottom edge, e.g. the work area {0, 27, 1920, 1053} on a 1080
  // primary gives 1080 - 1080 = 0.
  double rect_y(const Rect& r) const { return primary_height - (r.y + r.height); }
  // A window's y-up bottom-left origin back to its y-down top edge.
  int top_of(double origin_y, int height) const {
    // Example: a y-up origin of 495.5 with height 62 gives floor(1080 - 557.5) = 522.
    return static_cast<int>(std::floor(primary_height - (origin_y + height)));
  }
};

std::optional<Point> centred_the_macos_way(Point pointer, const std::vector<Monitor>& monitors, int width,
                                           int height) {
  if (monitors.empty()) return std::nullopt;
  const YUp up{static_cast<double>(monitors.front().frame.height)};
  const double px = pointer.x, py = up.point_y(pointer.y);
  for (const auto& monitor : monitors) {
    const auto& f = monitor.frame;
    const double fy = up.rect_y(f);
    // Containment includes both edges, so a pointer on a shared edge belongs to whichever monitor
    // is listed first.
    if (!(f.x <= px && px <= f.x + f.width && fy <= py && py <= fy + f.height)) continue;
    const auto& v = monitor.work_area;
    const double x = v.x + (v.width - width) * 0.5;
    // Single-monitor case: x = (1920 - 700) * 0.5 = 610, y = 0 + (1053 - 62) * 0.5 = 495.5, which
    // top_of turns into 522.
    const double y = up.rect_y(v) + (v.height - height) * 0.5;
    return Point{static_cast<int>(std::floor(x)), up.top_of(y, height)};
  }
  return std::nullopt;
}

Point indicator_the_macos_way(Point pointer, int height, double primary_height) {
  const YUp up{primary_height};
  const double x = (pointer.x + 15.0) - 16.0;
  // For pointer (500, 300): (1080 - 300) - 10 - 72 + 16 = 714. x nets out to pointer.x - 1 = 499.
  const double y = ((up.point_y(pointer.y) - 10.0) - 72.0) + 16.0;
  return {static_cast<int>(std::floor(x)), up.top_of(y, height)};
}

// The work area defaults to the whole frame, for monitors without panels.
Monitor monitor(const char* name, Rect frame, std::optional<Rect> work_area = std::nullopt) {
  return Monitor{name, frame, work_area.value_or(frame), 1.0};
}

// The work area starts 27 px down and still ends at 1080, since 27 + 1053 = 1080.
const Monitor kPrimary = monitor("primary", {0, 0, 1920, 1080}, Rect{0, 27, 1920, 1053});  // top panel
const Monitor kRight = monitor("right", {1920, 0, 1280, 1024});
const Monitor kLeft = monitor("left", {-1280, 0, 1280, 1024});
// The frame spans 1080 to 2160 and the work area starts at 1110, leaving 30 px at the top.
const Monitor kBelow = monitor("below", {0, 1080, 1920, 1080}, Rect{0, 1110, 1920, 1050});

struct CentreCase {
  const char* name;
  std::vector<Monitor> monitors;
  Point pointer;
  int width, height;
  std::optional<Point> expected;
};

TEST(WindowPlacement, PromptWindowIsCentredInTheWorkAreaOfThePointersMonitor) {
  // Second-monitor case: x = 1920 + (1280 - 700) / 2 = 2210. The y-up work area starts at 1080 -
  // 1024 = 56, so y = 56 + 481 = 537, and the top is floor(1080 - 599) = 481.
  const std::vector<CentreCase> cases = {
      {"one monitor with a top panel", {kPrimary}, {100, 100}, 700, 62, Point{610, 522}},
      {"pointer on the second monitor", {kPrimary, kRight}, {2500, 500}, 700, 62, Point{2210, 481}},
      {"shared edge: the first monitor listed wins", {kPrimary, kRight}, {1920, 500}, 700, 62, Point{610, 522}},
      {"shared edge, other order", {kRight, kPrimary}, {1920, 500}, 700, 62, Point{2210, 481}},
      {"monitor left of the primary", {kPrimary, kLeft}, {-10, 10}, 700, 62, Point{-990, 481}},
      {"monitor below the primary, panel on top", {kPrimary, kBelow}, {10, 1500}, 700, 62, Point{610, 1604}},
      {"bottom-right corner is inside", {kPrimary}, {1920, 1080}, 700, 62, Point{610, 522}},
      {"odd space is rounded down", {monitor("m", {0, 0, 1920, 1080})}, {5, 5}, 701, 63, Point{609, 508}},
      {"window larger than the work area", {monitor("m", {0, 0, 1920, 1080})}, {5, 5}, 2000, 1200, Point{-40, -60}},
      {"no monitor holds the pointer: the window stays", {kPrimary, kRight}, {5000, 100}, 700, 62, std::nullopt},
      {"no monitors", {}, {5, 5}, 700, 62, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto placed = centred_origin(c.pointer, c.monitors, c.width, c.height);
    ASSERT_EQ(placed.has_value(), c.expected.has_value());
    if (!placed) continue;
    EXPECT_EQ(placed->x, c.expected->x);
    EXPECT_EQ(placed->y, c.expected->y);
    // Every placed case must also match the independent y-up computation, not just the literal
    // expectation.
    const auto reference = centred_the_macos_way(c.pointer, c.monitors, c.width, c.height);
    ASSERT_TRUE(reference);
    EXPECT_EQ(placed->x, reference->x);
    EXPECT_EQ(placed->y, reference->y);
  }
}

TEST(WindowPlacement, IndicatorHangsNextToThePointer) {
  struct Case {
    Point pointer;
    int height;
    Point expected;
  };
  // (500, 300) y-down on a 1080 px primary is (500, 780) y-up, where the
  // original places the origin at (499, 714); its top edge is at 786 y-up.
  const std::vector<Case> cases = {
      {{500, 300}, 72, {499, 294}},
      {{0, 0}, 72, {-1, -6}},
      {{1919, 1079}, 72, {1918, 1073}},
      {{500, 300}, 100, {499, 266}},  // taller: the bottom edge stays put
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pointer " << c.pointer.x << "," << c.pointer.y << " height " << c.height);
    const auto placed = indicator_origin(c.pointer, c.height);
    EXPECT_EQ(placed.x, c.expected.x);
    EXPECT_EQ(placed.y, c.expected.y);
    // The primary height cancels out: the top is pointer.y + 66 - height, e.g. 300 + 66 - 72 =
    // 294. That is why indicator_origin needs no monitors and the reference may assume 1080.
    const auto reference = indicator_the_macos_way(c.pointer, c.height, 1080);
    EXPECT_EQ(placed.x, reference.x);
    EXPECT_EQ(placed.y, reference.y);
  }
}

}  // namespace
}  // namespace brevano
