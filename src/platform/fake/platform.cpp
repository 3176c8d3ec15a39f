/*
 * Implements the fake clock, focus, key synthesis and screens; each guards its state with its own
 * mutex, so tests can script and inspect them from any thread. make_fake_platform builds a
 * Platform that owns all six fakes, and also hands the test plain references to them. Hooks set by
 * tests (on sleep, on chord) are copied under the lock and called after it is released, so they
 * may call back into the fake.
 */
#include "platform/fake/platform.h"

#include <algorithm>

namespace brevano::platform {

std::chrono::steady_clock::time_point FakeClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

// Never blocks: it advances the fake time and records the duration, so now() after sleep_for(50ms)
// reads 50 ms later.
void FakeClock::sleep_for(std::chrono::milliseconds duration) {
  std::function<void(std::chrono::milliseconds)> hook;
  {
    std::lock_guard lock(mutex_);
    now_ += duration;
    sleeps_.push_back(duration);
    hook = on_sleep_;
  }
  if (hook) hook(duration);
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

void FakeClock::clear_sleeps() {
  std::lock_guard lock(mutex_);
  sleeps_.clear();
}

void FakeClock::set_on_sleep(std::function<void(std::chrono::milliseconds)> hook) {
  std::lock_guard lock(mutex_);
  on_sleep_ = std::move(hook);
}

std::optional<WindowRef> FakeFocus::active_window() {
  std::lock_guard lock(mutex_);
  return active_;
}

bool FakeFocus::is_open(const WindowRef& window) {
  std::lock_guard lock(mutex_);
  // A window counts as open until close_window has named its id.
  return !closed_.contains(window.id);
}

// Each call consumes the next scripted result, and activation succeeds once none are left; only a
// success changes the active window.
bool FakeFocus::activate(const WindowRef& window, std::chrono::milliseconds wait) {
  std::lock_guard lock(mutex_);
  activations_.push_back({window, wait});
  bool result = true;
  if (!scripted_.empty()) {
    result = scripted_.front();
    scripted_.pop_front();
  }
  if (result) active_ = window;
  return result;
}

void FakeFocus::set_active(std::optional<WindowRef> window) {
  std::lock_guard lock(mutex_);
  active_ = std::move(window);
}

void FakeFocus::close_window(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  closed_.insert(id);
  // Closing the active window leaves no window active.
  if (active_ && active_->id == id) active_.reset();
}

void FakeFocus::script_activations(std::vector<bool> results) {
  std::lock_guard lock(mutex_);
  // Replaces any scripted results not yet consumed.
  scripted_.assign(results.begin(), results.end());
}

std::vector<FakeFocus::Activation> FakeFocus::activations() const {
  std::lock_guard lock(mutex_);
  return activations_;
}

KeySink FakeKeySynthesis::sink() {
  // Called with mutex_ held, from inside the key sequences.
  return [this](Key key, bool press) {
    KeyEvent event{key, press};
    events_.push_back(event);
    // Fails on the matching event named by the count given to fail_on: with 2, the first match
    // passes and the second returns false. The event is still recorded, and the trigger then
    // clears.
    if (fail_on_ && *fail_on_ == event && --matches_before_failure_ == 0) {
      fail_on_.reset();
      return false;
    }
    return true;
  };
}

bool FakeKeySynthesis::release_modifiers() {
  std::lock_guard lock(mutex_);
  if (!available_) return false;
  return release_all_modifiers(sink());
}

bool FakeKeySynthesis::send_copy(const std::optional<WindowRef>& target) {
  return chord(ChordKind::Copy, Key::C, target);
}

bool FakeKeySynthesis::send_paste(const std::optional<WindowRef>& target) {
  return chord(ChordKind::Paste, Key::V, target);
}

bool FakeKeySynthesis::chord(ChordKind kind, Key key, const std::optional<WindowRef>& target) {
  std::function<void(ChordKind)> hook;
  bool sent = false;
  {
    std::lock_guard lock(mutex_);
    if (!available_) return false;
    // Shift is added only when there is a target and its window class marks a terminal emulator.
    const bool with_shift = target && is_terminal_emulator(target->wm_class);
    sent = send_chord(sink(), with_shift, key);
    // Every attempt is recorded, including one where a key event failed.
    chords_.push_back({kind, with_shift, target, sent});
    hook = on_chord_;
  }
  // The hook fires only for chords that were sent in full.
  if (sent && hook) hook(kind);
  return sent;
}

std::vector<FakeKeySynthesis::KeyEvent> FakeKeySynthesis::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<FakeKeySynthesis::Chord> FakeKeySynthesis::chords() const {
  std::lock_guard lock(mutex_);
  return chords_;
}

void FakeKeySynthesis::fail_on(KeyEvent event, int occurrence) {
  std::lock_guard lock(mutex_);
  fail_on_ = event;
  matches_before_failure_ = occurrence;
}

void FakeKeySynthesis::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void FakeKeySynthesis::set_on_chord(std::function<void(ChordKind)> hook) {
  std::lock_guard lock(mutex_);
  on_chord_ = std::move(hook);
}

Point FakeScreens::pointer() {
  std::lock_guard lock(mutex_);
  return pointer_;
}

std::vector<Monitor> FakeScreens::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

void FakeScreens::set_pointer(Point point) {
  std::lock_guard lock(mutex_);
  pointer_ = point;
}

void FakeScreens::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

FakePlatform make_fake_platform() {
  auto platform = std::make_shared<Platform>();
  auto focus = std::make_unique<FakeFocus>();
  auto keys = std::make_unique<FakeKeySynthesis>();
  auto changes = std::make_unique<FakeClipboardChangeCounter>();
  auto screens = std::make_unique<FakeScreens>();
  auto accessibility = std::make_unique<FakeAccessibilityTrust>();
  auto clock = std::make_unique<FakeClock>();
  // References are taken before the unique_ptrs move into the Platform, which then owns the
  // objects; the references stay valid while the shared Platform lives.
  FakePlatform fake{platform, *focus, *keys, *changes, *screens, *accessibility, *clock};
  platform->focus = std::move(focus);
  platform->keys = std::move(keys);
  platform->clipboard_changes = std::move(changes);
  platform->screens = std::move(screens);
  platform->accessibility = std::move(accessibility);
  platform->clock = std::move(clock);
  return fake;
}

}  // namespace brevano::platform
