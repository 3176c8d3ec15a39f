// Global key grabs on the root window.
//
// One connection and one thread of our own: every Xlib call on the connection
// happens on that thread (callers' requests are queued to it and awaited), so
// a batch of grabs and its XSync form one unit and the errors they cause can
// be told apart from everything else.
//
// Layouts play no part: keys are found by their XKB key name and grabbed by
// keycode, and the layout group bits of the event state are ignored, so the
// same physical key stays grabbed whatever layout is loaded or active.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>
// For XESetWireToError. The header defines min/max macros that break C++.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace brevano::platform {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct KeyboardFree {
  void operator()(XkbDescPtr keyboard) const { XkbFreeKeyboard(keyboard, 0, True); }
};
using KeyboardPtr = std::unique_ptr<XkbDescRec, KeyboardFree>;

struct ModifierMapFree {
  void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};
using ModifierMapPtr = std::unique_ptr<XModifierKeymap, ModifierMapFree>;

// --- Error trap -------------------------------------------------------------
//
// Errors of our connection never reach the process-wide Xlib error handler:
// that handler belongs to GDK, which treats errors of a display it does not
// know as fatal, and replacing it from another thread races with GDK's own
// traps. Instead every error code of our connection goes through a converter
// (XESetWireToError, kept per connection) that records the error and drops it.
// Only the event thread touches the connection, so a thread-local list
// collects the errors of the trap that is open.

struct XErrorRecord {
  int code = 0;
  int request = 0;
};

thread_local std::vector<XErrorRecord>* open_trap = nullptr;

Bool keep_error(Display*, XErrorEvent*, xError* wire) noexcept {
  if (open_trap) {
    open_trap->push_back({wire->errorCode, wire->majorCode});
  } else {
    std::fprintf(stderr, "Global shortcuts: X error %d on request %d\n", wire->errorCode, wire->majorCode);
  }
  return False;  // never handed to the process-wide handler
}

class ErrorTrap {
 public:
  ErrorTrap() : outer_(open_trap) { open_trap = &errors_; }
  ~ErrorTrap() { open_trap = outer_; }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has handled every request sent so far and returns
  // the errors they caused.
  std::vector<XErrorRecord> sync(Display* display) {
    XSync(display, False);
    return std::exchange(errors_, {});
  }

 private:
  std::vector<XErrorRecord>* outer_;
  std::vector<XErrorRecord> errors_;
};

std::string describe(Display* display, const XErrorRecord& error) {
  char text[256] = {};
  XGetErrorText(display, error.code, text, sizeof text);
  return std::string(text) + " (request " + std::to_string(error.request) + ")";
}

// --- The backend --------------------------------------------------------------

constexpr unsigned kKeyModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

class X11Hotkeys final : public Hotkeys {
 public:
  X11Hotkeys() {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) throw std::runtime_error(std::string("eventfd failed: ") + std::strerror(errno));
    // Shared: the thread may still be inside set_value when we go on.
    auto started = std::make_shared<std::promise<std::string>>();
    auto start_error = started->get_future();
    thread_ = std::thread([this, started] { run(*started); });
    if (std::string error = start_error.get(); !error.empty()) {
      thread_.join();
      ::close(wake_fd_);
      throw std::runtime_error(error);
    }
  }

  ~X11Hotkeys() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    thread_.join();
    ::close(wake_fd_);
  }

  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  std::optional<GrabError> grab(const KeyChord& chord, KeyCallback callback) override {
    return on_event_thread<std::optional<GrabError>>(
        [&] { return grab_now(chord, std::move(callback)); },
        GrabError{GrabError::Kind::Unavailable, "the X connection for global shortcuts is closed"});
  }

  std::optional<std::string> ungrab(const KeyChord& chord) override {
    return on_event_thread<std::optional<std::string>>(
        [&] { return ungrab_now(chord); }, std::string("the X connection for global shortcuts is closed"));
  }

  std::optional<unsigned> keycode(const std::string& key) override {
    return on_event_thread<std::optional<unsigned>>([&] { return keycode_of(key); }, std::nullopt);
  }

 private:
  struct Grab {
    KeyCallback callback;
    std::optional<unsigned> keycode;  // none while the grab is lost (key missing, taken)
    std::vector<unsigned> masks;      // the modifier states grabbed with the keycode
  };

  // Runs `job` on the event thread and returns its result; inline when
  // already there (a callback that grabs).
  template <typename Result, typename Job>
  Result on_event_thread(Job job, Result when_closed) {
    if (std::this_thread::get_id() == event_thread_) return job();
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
    auto result = task->get_future();
    {
      std::lock_guard lock(mutex_);
      if (closed_) return when_closed;
      jobs_.emplace_back([task] { (*task)(); });
    }
    wake();
    try {
      return result.get();
    } catch (const std::future_error&) {  // the thread ended before running it
      return when_closed;
    }
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
  }

  // --- Event thread ---

  void run(std::promise<std::string>& started) {
    event_thread_ = std::this_thread::get_id();
    if (std::string error = open(); !error.empty()) {
      close_queue();
      started.set_value(error);
      return;
    }
    started.set_value({});
    loop();
    close_queue();
    grabs_.clear();
    display_.reset();
  }

  std::string open() {
    display_.reset(XOpenDisplay(nullptr));
    if (!display_) return "cannot open the X display for global shortcuts";
    Display* d = display_.get();
    int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(d, &opcode, &xkb_event_base_, &error_base, &major, &minor)) {
      display_.reset();
      return "the X server has no XKB extension";
    }
    for (int code = 1; code < 256; ++code) XESetWireToError(d, code, keep_error);
    // Held keys then repeat presses only, and give one release at the end.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(d, True, &supported);
    detectable_repeat_ = supported;
    XkbSelectEvents(d, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    root_ = DefaultRootWindow(d);
    read_keymap();
    return {};
  }

  void close_queue() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(jobs_);
    }
    // Destroying the unrun jobs tells their callers the connection is gone.
  }

  void loop() {
    Display* d = display_.get();
    for (;;) {
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) job();
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        handle(event);
      }
      if (keymap_changed_) {
        keymap_changed_ = false;
        regrab();
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        if (stopping_ || !jobs_.empty()) continue;
      }
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
        std::fprintf(stderr, "Global shortcuts: poll failed: %s\n", std::strerror(errno));
        return;
      }
      std::uint64_t count = 0;
      [[maybe_unused]] auto read = ::read(wake_fd_, &count, sizeof count);
    }
  }

  void handle(XEvent& event) {
    if (event.type == KeyPress || event.type == KeyRelease) {
      handle_key(event.xkey);
    } else if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      if (event.xmapping.request != MappingPointer) keymap_changed_ = true;
    } else if (event.type == xkb_event_base_) {
      auto& xkb = reinterpret_cast<XkbEvent&>(event);
      if (xkb.any.xkb_type == XkbMapNotify) {
        XkbRefreshKeyboardMapping(&xkb.map);
        keymap_changed_ = true;
      } else if (xkb.any.xkb_type == XkbNewKeyboardNotify) {
        keymap_changed_ = true;
      }
    }
  }

  void handle_key(const XKeyEvent& key) {
    const unsigned keycode = key.keycode;
    if (key.type == KeyPress) {
      if (pressed_.count(keycode)) return;  // the key repeats while held
      auto chord = match(keycode, key.state);
      if (!chord) return;
      pressed_[keycode] = *chord;
      fire(*chord, KeyAction::Pressed, key.time);
      return;
    }
    if (!detectable_repeat_ && is_repeat(key)) return;
    // The release belongs to the key whose press we reported, whatever
    // modifiers are still down (they are often let go first).
    std::optional<KeyChord> chord;
    if (auto it = pressed_.find(keycode); it != pressed_.end()) {
      chord = it->second;
      pressed_.erase(it);
    } else {
      // No press seen: the state of a release includes the key's own
      // modifier bit when the key is itself a modifier.
      auto own = own_modifiers_.find(keycode);
      chord = match(keycode, key.state & ~(own == own_modifiers_.end() ? 0u : own->second));
    }
    if (chord) fire(*chord, KeyAction::Released, key.time);
  }

  // Without detectable auto-repeat a held key gives release/press pairs with
  // one timestamp; such a release is not the end of the hold.
  bool is_repeat(const XKeyEvent& release) {
    Display* d = display_.get();
    if (XEventsQueued(d, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(d, &next);
    return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
  }

  std::optional<KeyChord> match(unsigned keycode, unsigned state) const {
    const unsigned modifiers = state & kKeyModifierMask & ~lock_masks();
    for (const auto& [chord, grab] : grabs_) {
      if (grab.keycode == keycode && chord.modifiers == modifiers) return chord;
    }
    return std::nullopt;
  }

  void fire(const KeyChord& chord, KeyAction action, Time time) {
    auto it = grabs_.find(chord);
    if (it == grabs_.end() || !it->second.callback) return;
    // A copy: the callback may ungrab its own chord.
    KeyCallback callback = it->second.callback;
    try {
      callback(KeyEvent{action, static_cast<std::uint32_t>(time)});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Global shortcuts: a key callback failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "Global shortcuts: a key callback failed\n");
    }
  }

  // --- Keymap ---

  unsigned lock_masks() const { return LockMask | num_lock_mask_ | scroll_lock_mask_; }

  void read_keymap() {
    Display* d = display_.get();
    key_codes_.clear();
    KeyboardPtr keyboard(XkbGetMap(d, 0, XkbUseCoreKbd));
    if (keyboard && XkbGetNames(d, XkbKeyNamesMask | XkbKeyAliasesMask, keyboard.get()) == Success &&
        keyboard->names && keyboard->names->keys) {
      const XkbNamesRec& names = *keyboard->names;
      for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
        const char* name = names.keys[code].name;
        std::string key(name, strnlen(name, XkbKeyNameLength));
        if (!key.empty()) key_codes_.emplace(std::move(key), static_cast<unsigned>(code));
      }
      for (int i = 0; names.key_aliases && i < names.num_key_aliases; ++i) {
        const auto& alias = names.key_aliases[i];
        auto real = key_codes_.find(std::string(alias.real, strnlen(alias.real, XkbKeyNameLength)));
        if (real != key_codes_.end()) {
          key_codes_.emplace(std::string(alias.alias, strnlen(alias.alias, XkbKeyNameLength)), real->second);
        }
      }
    }
    // Num Lock and Scroll Lock sit on whichever modifier the keymap gives them.
    own_modifiers_.clear();
    num_lock_mask_ = scroll_lock_mask_ = 0;
    ModifierMapPtr map(XGetModifierMapping(d));
    if (!map) return;
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        const unsigned code = map->modifiermap[modifier * map->max_keypermod + k];
        if (code == 0) continue;
        own_modifiers_[code] |= 1u << modifier;
        const KeySym symbol = XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), 0, 0);
        if (symbol == XK_Num_Lock) num_lock_mask_ |= 1u << modifier;
        if (symbol == XK_Scroll_Lock) scroll_lock_mask_ |= 1u << modifier;
      }
    }
  }

  std::optional<unsigned> keycode_of(const std::string& key) const {
    auto it = key_codes_.find(key);
    if (it == key_codes_.end()) return std::nullopt;
    return it->second;
  }

  // The chord's modifiers under every combination of the lock modifiers
  // (those the chord itself does not use).
  std::vector<unsigned> masks_for(unsigned modifiers) const {
    std::vector<unsigned> locks;
    for (unsigned lock : {static_cast<unsigned>(LockMask), num_lock_mask_, scroll_lock_mask_}) {
      lock &= ~modifiers;
      bool known = false;
      for (unsigned seen : locks) known = known || (seen & lock) == lock;
      if (lock != 0 && !known) locks.push_back(lock);
    }
    std::vector<unsigned> masks;
    for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
      unsigned mask = modifiers;
      for (size_t i = 0; i < locks.size(); ++i) {
        if (subset & (1u << i)) mask |= locks[i];
      }
      masks.push_back(mask);
    }
    return masks;
  }

  // --- Grabs ---

  std::optional<GrabError> grab_keys(unsigned keycode, const std::vector<unsigned>& masks) {
    Display* d = display_.get();
    ErrorTrap trap;
    for (unsigned mask : masks) XGrabKey(d, static_cast<int>(keycode), mask, root_, False, GrabModeAsync, GrabModeAsync);
    auto errors = trap.sync(d);
    if (errors.empty()) return std::nullopt;
    // All or nothing: drop the combinations that did succeed.
    ungrab_keys(keycode, masks);
    for (const auto& error : errors) {
      if (error.code == BadAccess) return GrabError{GrabError::Kind::Taken, {}};
    }
    return GrabError{GrabError::Kind::Unavailable, describe(d, errors.front())};
  }

  void ungrab_keys(unsigned keycode, const std::vector<unsigned>& masks) {
    Display* d = display_.get();
    ErrorTrap trap;
    for (unsigned mask : masks) XUngrabKey(d, static_cast<int>(keycode), mask, root_);
    trap.sync(d);  // nothing to do about a failure here
  }

  std::optional<GrabError> grab_now(const KeyChord& chord, KeyCallback callback) {
    auto it = grabs_.find(chord);
    if (it != grabs_.end() && it->second.keycode) {
      it->second.callback = std::move(callback);
      return std::nullopt;
    }
    auto keycode = keycode_of(chord.key);
    if (!keycode) return GrabError{GrabError::Kind::UnknownKey, {}};
    auto masks = masks_for(chord.modifiers);
    if (auto error = grab_keys(*keycode, masks)) return error;
    grabs_[chord] = Grab{std::move(callback), keycode, std::move(masks)};
    return std::nullopt;
  }

  std::optional<std::string> ungrab_now(const KeyChord& chord) {
    auto it = grabs_.find(chord);
    if (it == grabs_.end()) return std::nullopt;
    if (it->second.keycode) ungrab_keys(*it->second.keycode, it->second.masks);
    grabs_.erase(it);
    return std::nullopt;
  }

  // After a keymap change: follow each key to its (possibly new) keycode and
  // the lock modifiers to their (possibly new) bits.
  void regrab() {
    read_keymap();
    for (auto& [chord, grab] : grabs_) {
      auto keycode = keycode_of(chord.key);
      auto masks = masks_for(chord.modifiers);
      if (grab.keycode == keycode && grab.masks == masks) continue;
      if (grab.keycode) ungrab_keys(*grab.keycode, grab.masks);
      grab.keycode.reset();
      grab.masks.clear();
      if (!keycode) {
        std::fprintf(stderr, "Global shortcuts: the key %s is not on the new keyboard\n", chord.key.c_str());
        continue;
      }
      if (auto error = grab_keys(*keycode, masks)) {
        std::fprintf(stderr, "Global shortcuts: the key %s could not be grabbed again%s%s\n", chord.key.c_str(),
                     error->detail.empty() ? "" : ": ", error->detail.c_str());
        continue;
      }
      grab.keycode = keycode;
      grab.masks = std::move(masks);
    }
  }

  // Shared with callers.
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  bool closed_ = false;
  int wake_fd_ = -1;
  std::thread thread_;
  std::thread::id event_thread_;  // set before the constructor returns

  // Event thread only.
  DisplayPtr display_;
  Window root_ = 0;
  int xkb_event_base_ = 0;
  bool detectable_repeat_ = false;
  bool keymap_changed_ = false;
  std::map<std::string, unsigned> key_codes_;     // XKB key name (and alias) -> keycode
  std::map<unsigned, unsigned> own_modifiers_;    // keycode -> the modifier bits it sets
  unsigned num_lock_mask_ = 0;
  unsigned scroll_lock_mask_ = 0;
  std::map<KeyChord, Grab> grabs_;
  std::map<unsigned, KeyChord> pressed_;  // keycode -> chord whose press was reported
};

}  // namespace

std::unique_ptr<Hotkeys> make_x11_hotkeys() { return std::make_unique<X11Hotkeys>(); }

}  // namespace brevano::platform
