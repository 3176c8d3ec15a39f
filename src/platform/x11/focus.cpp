// The active window and its activation, through the window manager's EWMH
// properties, or the X input focus when no EWMH window manager runs.
#include <X11/Xatom.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/x11/connection.h"
#include "platform/x11/parts.h"

namespace brevano::platform::x11 {
namespace {

using namespace std::chrono_literals;

constexpr auto kActivePollInterval = 10ms;

class X11Focus final : public Focus {
 public:
  X11Focus() {
    // An unmapped window of our own whose property changes give us the server
    // time: window managers refuse activations carrying CurrentTime.
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    stamp_window_ = XCreateWindow(display(), connection_.root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                  CopyFromParent, CWEventMask, &attributes);
    stamp_atom_ = connection_.atom("_BREVANO_TIMESTAMP");
    active_atom_ = connection_.atom("_NET_ACTIVE_WINDOW");
    XSync(display(), False);
  }

  ~X11Focus() override { XDestroyWindow(display(), stamp_window_); }

  std::optional<WindowRef> active_window() override {
    std::lock_guard lock(mutex_);
    connection_.sync_failed();
    auto window = active_id();
    if (!window) return std::nullopt;
    WindowRef ref = describe_window(connection_, *window);
    if (connection_.sync_failed()) return std::nullopt;  // closed while we looked
    return ref;
  }

  bool is_open(const WindowRef& window) override {
    std::lock_guard lock(mutex_);
    connection_.sync_failed();
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display(), window.id, &attributes)) return false;
    if (window.pid) {
      auto pid = read_single32(connection_, window.id, connection_.atom("_NET_WM_PID"), XA_CARDINAL);
      if (!pid || static_cast<std::int32_t>(*pid) != *window.pid) return false;
    }
    if (has_ewmh_active_window(connection_)) {
      // A window its application has withdrawn is no longer a client.
      auto clients = read_property32(connection_, connection_.root(), connection_.atom("_NET_CLIENT_LIST"), XA_WINDOW);
      if (clients && std::find(clients->begin(), clients->end(), window.id) == clients->end()) return false;
    } else if (attributes.map_state != IsViewable) {
      return false;
    }
    return !connection_.sync_failed();
  }

  bool activate(const WindowRef& window, std::chrono::milliseconds wait) override {
    {
      std::lock_guard lock(mutex_);
      connection_.sync_failed();
      const Time now = server_time();
      if (has_ewmh_active_window(connection_)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window.id;
        event.xclient.message_type = active_atom_;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // source indication: a pager, which window managers obey
        event.xclient.data.l[1] = static_cast<long>(now);
        event.xclient.data.l[2] = 0;
        XSendEvent(display(), connection_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
      } else {
        XRaiseWindow(display(), window.id);
        XSetInputFocus(display(), window.id, RevertToParent, now);
      }
      if (connection_.sync_failed()) return false;
    }
    // The window manager acts asynchronously; paste only into a window that
    // really has become active.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (active_id() == window.id) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kActivePollInterval);
    }
  }

 private:
  Display* display() const { return connection_.display(); }

  std::optional<Window> active_id() {
    if (has_ewmh_active_window(connection_)) {
      auto active = read_single32(connection_, connection_.root(), active_atom_, XA_WINDOW);
      if (!active || *active == None) return std::nullopt;
      return static_cast<Window>(*active);
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display(), &focus, &revert);
    return client_of(connection_, focus);
  }

  Time server_time() {
    XChangeProperty(display(), stamp_window_, stamp_atom_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event{};
    XIfEvent(
        display(), &event,
        [](Display*, XEvent* candidate, XPointer arg) -> Bool {
          return candidate->type == PropertyNotify &&
                 candidate->xproperty.window == *reinterpret_cast<const Window*>(arg);
        },
        reinterpret_cast<XPointer>(&stamp_window_));
    return event.xproperty.time;
  }

  Connection connection_;
  std::mutex mutex_;  // one request sequence at a time on the connection
  Window stamp_window_ = None;
  Atom stamp_atom_ = None;
  Atom active_atom_ = None;
};

}  // namespace

std::unique_ptr<Focus> make_focus() { return std::make_unique<X11Focus>(); }

}  // namespace brevano::platform::x11
