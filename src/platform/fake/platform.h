// In-memory stand-ins for every platform interface, for tests: virtual time,
// a clipboard counter the test bumps, scripted focus and recorded keys.
// Every member may be used from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/fake/accessibility.h"
#include "platform/key_chord.h"
#include "platform/platform.h"

namespace brevano::platform {

// Virtual time: sleep_for returns at once, advancing now() by the duration,
// and records the duration.
class FakeClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override;
  void sleep_for(std::chrono::milliseconds duration) override;

  std::vector<std::chrono::milliseconds> sleeps() const;
  void clear_sleeps();
  // Runs after every sleep (outside the clock's lock), with the sleep's
  // duration: lets a test make something happen "during" a wait.
  void set_on_sleep(std::function<void(std::chrono::milliseconds)> hook);

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  std::vector<std::chrono::milliseconds> sleeps_;
  std::function<void(std::chrono::milliseconds)> on_sleep_;
};

class FakeClipboardChangeCounter : public ClipboardChangeCounter {
 public:
  std::uint64_t change_count() const override { return count_.load(); }
  // Another application took the clipboard (a copy landed).
  void bump() { count_.fetch_add(1); }

 private:
  std::atomic<std::uint64_t> count_{0};
};

class FakeFocus : public Focus {
 public:
  struct Activation {
    WindowRef window;
    std::chrono::milliseconds wait;
  };

  std::optional<WindowRef> active_window() override;
  bool is_open(const WindowRef& window) override;
  // Records the call and answers the next scripted result (true when none is
  // left); a successful activation makes the window the active one.
  bool activate(const WindowRef& window, std::chrono::milliseconds wait) override;

  void set_active(std::optional<WindowRef> window);
  // The window's application quit: is_open answers false for it from now on.
  void close_window(std::uint64_t id);
  void script_activations(std::vector<bool> results);
  std::vector<Activation> activations() const;

 private:
  mutable std::mutex mutex_;
  std::optional<WindowRef> active_;
  std::set<std::uint64_t> closed_;
  std::deque<bool> scripted_;
  std::vector<Activation> activations_;
};

class FakeKeySynthesis : public KeySynthesis {
 public:
  struct KeyEvent {
    Key key;
    bool press;
    bool operator==(const KeyEvent&) const = default;
  };
  enum class ChordKind { Copy, Paste };
  struct Chord {
    ChordKind kind;
    bool with_shift;
    std::optional<WindowRef> target;
    bool sent;
  };

  // Both run the same key sequences as the X11 synthesis, on a recording sink.
  bool release_modifiers() override;
  bool send_copy(const std::optional<WindowRef>& target) override;
  bool send_paste(const std::optional<WindowRef>& target) override;

  // Every attempted key event, in order (a failing one included).
  std::vector<KeyEvent> events() const;
  std::vector<Chord> chords() const;
  // The `occurrence`-th attempted event equal to `event` (counted from this
  // call) fails, once; the sequences then stop as on a real failure.
  void fail_on(KeyEvent event, int occurrence = 1);
  // The keys cannot be sent at all (no XTest).
  void set_available(bool available);
  // Runs after a copy or paste chord was sent, e.g. to bump the clipboard
  // counter as the target application would.
  void set_on_chord(std::function<void(ChordKind)> hook);

 private:
  bool chord(ChordKind kind, Key key, const std::optional<WindowRef>& target);
  KeySink sink();

  mutable std::mutex mutex_;
  std::vector<KeyEvent> events_;
  std::vector<Chord> chords_;
  std::optional<KeyEvent> fail_on_;
  int matches_before_failure_ = 0;
  bool available_ = true;
  std::function<void(ChordKind)> on_chord_;
};

class FakeScreens : public Screens {
 public:
  Point pointer() override;
  std::vector<Monitor> monitors() override;
  void set_pointer(Point point);
  void set_monitors(std::vector<Monitor> monitors);

 private:
  mutable std::mutex mutex_;
  Point pointer_;
  std::vector<Monitor> monitors_{Monitor{"fake", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0}};
};

// A Platform of fakes, with typed references to each for the test to drive.
struct FakePlatform {
  std::shared_ptr<Platform> platform;
  FakeFocus& focus;
  FakeKeySynthesis& keys;
  FakeClipboardChangeCounter& clipboard_changes;
  FakeScreens& screens;
  FakeAccessibilityTrust& accessibility;
  FakeClock& clock;
};

FakePlatform make_fake_platform();

}  // namespace brevano::platform
