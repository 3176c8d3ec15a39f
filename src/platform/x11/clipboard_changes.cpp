// Counts ownership changes of CLIPBOARD: every copy in any application makes
// that application the new owner, which XFixes reports to us.
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "platform/x11/connection.h"
#include "platform/x11/parts.h"

namespace brevano::platform::x11 {
namespace {

// Shares only count_ between threads: the watcher thread bumps it and change_count reads it from
// any thread, so no lock is needed.
class X11ClipboardChangeCounter final : public ClipboardChangeCounter {
 public:
  X11ClipboardChangeCounter() {
    int error_base = 0;
    // Without XFixes, event_base_ keeps its default, so the watcher still runs but the count stays
    // at zero.
    if (XFixesQueryExtension(connection_.display(), &event_base_, &error_base)) {
      XFixesSelectSelectionInput(connection_.display(), connection_.root(), connection_.atom("CLIPBOARD"),
                                 XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
      XSync(connection_.display(), False);
    } else {
      std::fprintf(stderr, "The X server has no XFixes extension: clipboard changes cannot be seen\n");
    }
    // The pipe exists only so the destructor can wake the watcher out of poll.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create the wake-up pipe");
    // From here on only the watcher thread touches the connection.
    watcher_ = std::thread([this] { watch(); });
  }

  ~X11ClipboardChangeCounter() override {
    char byte = 0;
    // Writing one byte retries after a signal interruption; the byte must land, or join would wait
    // forever.
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    watcher_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  std::uint64_t change_count() const override { return count_.load(); }

 private:
  void watch() {
    Display* display = connection_.display();
    for (;;) {
      // Xlib may already hold events read from the socket, which poll cannot see, so the queue is
      // drained before each wait.
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        // All three selected notifications count: a new owner, the owner's window destroyed, or
        // its client closed.
        if (event.type == event_base_ + XFixesSelectionNotify) count_.fetch_add(1);
      }
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // A poll failure other than an interruption ends the thread, and the count stops moving.
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
    }
  }

  Connection connection_;
  int event_base_ = -1000;  // no event type matches until XFixes is known
  int wake_[2] = {-1, -1};
  std::atomic<std::uint64_t> count_{0};
  std::thread watcher_;
};

}  // namespace

std::unique_ptr<ClipboardChangeCounter> make_clipboard_change_counter() {
  return std::make_unique<X11ClipboardChangeCounter>();
}

}  // namespace brevano::platform::x11
