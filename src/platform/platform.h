// The operating-system layer the capture road needs, behind small
// interfaces: the X11 implementation in platform/x11, an in-memory fake with
// an injectable clock in platform/fake. Features receive a Platform by
// reference; nothing else includes X11.
//
// Threads: every call may be made from any thread unless its comment says
// otherwise. Key synthesis runs on the main thread (the copy and paste jobs
// are posted there).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"

namespace brevano::platform {

// A top-level window of some application, as remembered at an opening.
struct WindowRef {
  std::uint64_t id = 0;            // X11: the client window's XID
  std::optional<std::int32_t> pid;  // _NET_WM_PID, when the window has one
  std::string wm_class;            // WM_CLASS class part (e.g. "Gnome-terminal"), may be empty
  bool operator==(const WindowRef&) const = default;
};

class Focus {
 public:
  virtual ~Focus() = default;
  // The active top-level window (_NET_ACTIVE_WINDOW), if any.
  virtual std::optional<WindowRef> active_window() = 0;
  // Whether the window is still there (managed by the window manager and, when
  // the reference has a pid, still that process's: XIDs are reused).
  virtual bool is_open(const WindowRef& window) = 0;
  // Activates the window (_NET_ACTIVE_WINDOW client message, source 2, real
  // timestamp; XSetInputFocus without an EWMH window manager) and waits until
  // it is active, at most `wait`. Returns whether it became active.
  virtual bool activate(const WindowRef& window, std::chrono::milliseconds wait) = 0;
};

class KeySynthesis {
 public:
  virtual ~KeySynthesis() = default;
  // Main thread. release_modifiers releases Alt, Control, Shift, Super (both
  // sides) and ISO_Level3_Shift and flushes; send_copy / send_paste then send
  // the chord alone: Control+C / Control+V, or Control+Shift+C / V for terminal
  // emulators recognised by `target`'s WM_CLASS. Control (and Shift) are
  // released on every path. Each returns false when a key could not be sent
  // (no XTest).
  virtual bool release_modifiers() = 0;
  virtual bool send_copy(const std::optional<WindowRef>& target) = 0;
  virtual bool send_paste(const std::optional<WindowRef>& target) = 0;
};

// Counts ownership changes of the CLIPBOARD selection (XFixes notifications
// on a connection and thread of its own, started at start-up).
class ClipboardChangeCounter {
 public:
  virtual ~ClipboardChangeCounter() = default;
  virtual std::uint64_t change_count() const = 0;
};

struct Point {
  int x = 0;
  int y = 0;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Coordinates are X11's: origin at the top-left of the whole screen, y down.
struct Monitor {
  std::string name;
  Rect frame;
  Rect work_area;  // the frame minus panels (_NET_WORKAREA clipped to the frame)
  double scale = 1.0;
};

class Screens {
 public:
  virtual ~Screens() = default;
  virtual Point pointer() = 0;
  virtual std::vector<Monitor> monitors() = 0;
};

// Sleeps and monotonic time, faked in tests so waits cost nothing.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

struct Platform {
  std::unique_ptr<Focus> focus;
  std::unique_ptr<KeySynthesis> keys;
  std::unique_ptr<ClipboardChangeCounter> clipboard_changes;
  std::unique_ptr<Screens> screens;
  std::unique_ptr<AccessibilityTrust> accessibility;
  std::unique_ptr<Clock> clock;
};

// The X11 platform on $DISPLAY. Throws std::runtime_error when the display
// cannot be opened.
std::unique_ptr<Platform> make_x11_platform();

}  // namespace brevano::platform
