#include "platform/x11/connection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace brevano::platform::x11 {
namespace {

// Xlib has one process-wide error handler. Ours counts errors on our own
// connections and hands every other display's errors to whoever was installed
// before (GTK's handler or Xlib's default).
std::mutex registry_mutex;
std::map<Display*, int>& error_counts() {
  static auto* counts = new std::map<Display*, int>;  // lives until exit: handlers may run late
  return *counts;
}
XErrorHandler previous_handler = nullptr;
std::once_flag install_once;

int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(registry_mutex);
    auto it = error_counts().find(display);
    if (it != error_counts().end()) {
      ++it->second;
      return 0;
    }
  }
  return previous_handler ? previous_handler(display, event) : 0;
}

struct XFreeDeleter {
  void operator()(void* data) const {
    if (data) XFree(data);
  }
};

bool has_wm_state(Connection& connection, Window window) {
  Atom wm_state = connection.atom("WM_STATE");
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(connection.display(), window, wm_state, 0, 0, False, AnyPropertyType, &type,
                                  &format, &count, &after, &data);
  std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
  return status == Success && type != None;
}

struct Tree {
  Window parent = None;
  std::vector<Window> children;  // bottom to top
};

std::optional<Tree> query_tree(Connection& connection, Window window) {
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(connection.display(), window, &root, &parent, &children, &count)) return std::nullopt;
  std::unique_ptr<Window, XFreeDeleter> owned(children);
  Tree tree{parent, {}};
  if (children) tree.children.assign(children, children + count);
  return tree;
}

}  // namespace

Connection::Connection() {
  std::call_once(install_once, [] { previous_handler = XSetErrorHandler(on_x_error); });
  display_ = XOpenDisplay(nullptr);
  if (!display_) throw std::runtime_error("cannot open the X display");
  std::lock_guard lock(registry_mutex);
  error_counts()[display_] = 0;
}

Connection::~Connection() {
  XCloseDisplay(display_);
  std::lock_guard lock(registry_mutex);
  error_counts().erase(display_);
}

bool Connection::sync_failed() {
  XSync(display_, False);
  std::lock_guard lock(registry_mutex);
  return std::exchange(error_counts()[display_], 0) > 0;
}

std::optional<std::vector<unsigned long>> read_property32(Connection& connection, Window window, Atom property,
                                                          Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(connection.display(), window, property, 0, 1L << 16, False, type, &actual_type,
                                  &format, &count, &after, &data);
  std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
  if (status != Success || actual_type != type || format != 32 || !data) return std::nullopt;
  // Format-32 items arrive as longs whatever the size of long.
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  return std::vector<unsigned long>(items, items + count);
}

std::optional<unsigned long> read_single32(Connection& connection, Window window, Atom property, Atom type) {
  auto items = read_property32(connection, window, property, type);
  if (!items || items->empty()) return std::nullopt;
  return items->front();
}

WindowRef describe_window(Connection& connection, Window window) {
  WindowRef ref;
  ref.id = window;
  if (auto pid = read_single32(connection, window, connection.atom("_NET_WM_PID"), XA_CARDINAL)) {
    ref.pid = static_cast<std::int32_t>(*pid);
  }
  XClassHint hint{};
  if (XGetClassHint(connection.display(), window, &hint)) {
    if (hint.res_class) ref.wm_class = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return ref;
}

bool has_ewmh_active_window(Connection& connection) {
  Atom check = connection.atom("_NET_SUPPORTING_WM_CHECK");
  auto wm_window = read_single32(connection, connection.root(), check, XA_WINDOW);
  // A window manager that has exited leaves the root property behind; the
  // check window it pointed to is then gone or no longer points to itself.
  if (!wm_window || read_single32(connection, *wm_window, check, XA_WINDOW) != wm_window) return false;
  auto supported = read_property32(connection, connection.root(), connection.atom("_NET_SUPPORTED"), XA_ATOM);
  const Atom active = connection.atom("_NET_ACTIVE_WINDOW");
  return supported && std::find(supported->begin(), supported->end(), active) != supported->end();
}

std::optional<Window> client_of(Connection& connection, Window window) {
  const Window root = connection.root();
  if (window == None || window == PointerRoot || window == root) return std::nullopt;
  // Upwards: the focus may sit on a sub-window of the client.
  Window top = window;
  for (Window current = window;;) {
    if (has_wm_state(connection, current)) return current;
    auto tree = query_tree(connection, current);
    if (!tree) return std::nullopt;
    if (tree->parent == root || tree->parent == None) {
      top = current;
      break;
    }
    current = tree->parent;
  }
  // Downwards from a window-manager frame to the client it holds.
  std::deque<std::pair<Window, int>> pending{{top, 0}};
  while (!pending.empty()) {
    auto [current, depth] = pending.front();
    pending.pop_front();
    if (current != top && has_wm_state(connection, current)) return current;
    if (depth >= 4) continue;
    if (auto tree = query_tree(connection, current)) {
      for (Window child : tree->children) pending.emplace_back(child, depth + 1);
    }
  }
  // No window manager marks clients: the top-level window is the client.
  return top;
}

}  // namespace brevano::platform::x11
