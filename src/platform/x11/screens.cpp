// The pointer and the monitors with their work areas, in root-window
// coordinates (X11 device pixels).
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <mutex>

#include "platform/x11/connection.h"
#include "platform/x11/parts.h"

namespace brevano::platform::x11 {
namespace {

// Overlap of two rectangles, or an empty Rect when they are apart or only touch. For example,
// {0,0,100,100} and {50,50,100,100} give {50,50,50,50}, while {0,0,100,100} and {100,0,50,50} give
// an empty Rect.
Rect intersection(const Rect& a, const Rect& b) {
  const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

class X11Screens final : public Screens {
 public:
  // Monitor lists need RandR 1.5 or later: version 1.4 fails this check, and 1.5 or 2.0 passes.
  X11Screens() {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    randr_monitors_ = XRRQueryExtension(connection_.display(), &event_base, &error_base) &&
                      XRRQueryVersion(connection_.display(), &major, &minor) &&
                      (major > 1 || (major == 1 && minor >= 5));
  }

  Point pointer() override {
    // The mutex keeps the requests of one query on the shared connection apart from another
    // thread's.
    std::lock_guard lock(mutex_);
    Window root = None, child = None;
    int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
    unsigned mask = 0;
    XQueryPointer(connection_.display(), connection_.root(), &root, &child, &root_x, &root_y, &window_x, &window_y,
                  &mask);
    // Only the root-window coordinates are returned; the child window and button mask are dropped.
    return {root_x, root_y};
  }

  std::vector<Monitor> monitors() override {
    std::lock_guard lock(mutex_);
    std::vector<Monitor> result;
    if (randr_monitors_) {
      int count = 0;
      // True asks the server for active monitors only.
      XRRMonitorInfo* infos = XRRGetMonitors(connection_.display(), connection_.root(), True, &count);
      for (int i = 0; i < count; ++i) {
        Monitor monitor;
        // A monitor whose name atom is None keeps the default name of Monitor.
        if (char* name = infos[i].name != None ? XGetAtomName(connection_.display(), infos[i].name) : nullptr) {
          monitor.name = name;
          XFree(name);
        }
        monitor.frame = {infos[i].x, infos[i].y, infos[i].width, infos[i].height};
        result.push_back(std::move(monitor));
      }
      if (infos) XRRFreeMonitors(infos);
    }
    // The list is empty when RandR 1.5 is missing or the server reports no monitors. Either way,
    // the whole default screen stands in as one monitor.
    if (result.empty()) {
      // Without RandR the screen is one monitor.
      Screen* screen = DefaultScreenOfDisplay(connection_.display());
      result.push_back(Monitor{"default", {0, 0, WidthOfScreen(screen), HeightOfScreen(screen)}, {}, 1.0});
    }
    const auto work_area = current_work_area();
    for (auto& monitor : result) {
      // _NET_WORKAREA spans all monitors; each keeps its own part of it.
      Rect clipped = work_area ? intersection(monitor.frame, *work_area) : Rect{};
      // A monitor that lies outside the work area, or that has no work area, uses its full frame
      // as work area.
      monitor.work_area = clipped.width > 0 ? clipped : monitor.frame;
    }
    return result;
  }

 private:
  // _NET_WORKAREA holds four cardinals (x, y, width, height) per desktop. The current desktop's
  // group is taken, so desktop 2 reads elements 8 to 11.
  std::optional<Rect> current_work_area() {
    Display* display = connection_.display();
    auto areas = read_property32(connection_, connection_.root(), XInternAtom(display, "_NET_WORKAREA", False),
                                 XA_CARDINAL);
    if (!areas || areas->size() < 4) return std::nullopt;
    auto desktop = read_single32(connection_, connection_.root(), XInternAtom(display, "_NET_CURRENT_DESKTOP", False),
                                 XA_CARDINAL)
                       .value_or(0);
    // An index past the end falls back to the first desktop's area. For example, with 3 desktops
    // (12 values) desktop 3 needs 16 values. A missing _NET_CURRENT_DESKTOP also reads as 0.
    if ((desktop + 1) * 4 > areas->size()) desktop = 0;
    const auto* area = areas->data() + desktop * 4;
    return Rect{static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]),
                static_cast<int>(area[3])};
  }

  Connection connection_;
  std::mutex mutex_;
  bool randr_monitors_ = false;
};

}  // namespace

std::unique_ptr<Screens> make_screens() { return std::make_unique<X11Screens>(); }

}  // namespace brevano::platform::x11
