// Our own X connections and the property reads the platform layer shares.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace brevano::platform::x11 {

// One X connection of our own, closed on destruction. X errors on it (a
// window that vanished between two requests) are recorded for errors_since()
// instead of ending the process, as Xlib's default handler would.
class Connection {
 public:
  // Throws std::runtime_error when the display cannot be opened.
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  // Waits for every request sent so far and answers whether any of them
  // failed since the last call.
  bool sync_failed();

 private:
  Display* display_ = nullptr;
};

// 32-bit property items (CARDINAL, WINDOW, ATOM) as Xlib hands them out, or
// nullopt when the window has no such property or no longer exists.
std::optional<std::vector<unsigned long>> read_property32(Connection& connection, Window window, Atom property,
                                                          Atom type);
std::optional<unsigned long> read_single32(Connection& connection, Window window, Atom property, Atom type);

// The window with its _NET_WM_PID and the class part of WM_CLASS.
WindowRef describe_window(Connection& connection, Window window);

// A window manager that follows EWMH and supports _NET_ACTIVE_WINDOW.
bool has_ewmh_active_window(Connection& connection);

// The top-level client window holding `window` (the one with WM_STATE, else
// the child of the root), or nullopt for the root, None or PointerRoot.
std::optional<Window> client_of(Connection& connection, Window window);

}  // namespace brevano::platform::x11
