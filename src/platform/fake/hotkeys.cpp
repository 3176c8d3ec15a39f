/*
 * Implements the in-memory key grabs used by tests. grab, ungrab and the test controls all change
 * maps and sets guarded by one mutex, and every grab or ungrab call is logged as text. Tests mark
 * keys as missing or chords as taken before grabbing, then drive grabbed chords with press and
 * release. Those calls look up the stored callback and run it on the calling thread.
 */
#include "platform/fake/hotkeys.h"

namespace brevano::platform {
namespace {

// Used only for the call log: key AC08 with modifiers 4 gives "AC08+4".
std::string describe(const KeyChord& chord) { return chord.key + "+" + std::to_string(chord.modifiers); }

}  // namespace

std::optional<GrabError> FakeHotkeys::grab(const KeyChord& chord, KeyCallback callback) {
  std::lock_guard lock(mutex_);
  std::optional<GrabError> error;
  // A missing key takes precedence over a taken chord; a refused grab leaves any earlier callback
  // for the chord in place.
  if (missing_keys_.count(chord.key)) {
    error = GrabError{GrabError::Kind::UnknownKey, {}};
  } else if (taken_.count(chord)) {
    error = GrabError{GrabError::Kind::Taken, {}};
  }
  calls_.push_back("grab " + describe(chord) + (error ? " refused" : ""));
  // Grabbing a chord that is already grabbed replaces its callback.
  if (!error) grabs_[chord] = std::move(callback);
  return error;
}

std::optional<std::string> FakeHotkeys::ungrab(const KeyChord& chord) {
  std::lock_guard lock(mutex_);
  calls_.push_back("ungrab " + describe(chord));
  // While a failure text is set, the chord stays grabbed.
  if (ungrab_failure_) return ungrab_failure_;
  grabs_.erase(chord);
  return std::nullopt;
}

std::optional<unsigned> FakeHotkeys::keycode(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (missing_keys_.count(key)) return std::nullopt;
  // Any stable number will do for a keyboard that has every key.
  unsigned code = 8;
  for (char c : key) code = (code * 31 + static_cast<unsigned char>(c)) % 248 + 8;
  return code;
}

void FakeHotkeys::set_taken_by_other_client(const KeyChord& chord, bool taken) {
  std::lock_guard lock(mutex_);
  if (taken) {
    taken_.insert(chord);
  } else {
    taken_.erase(chord);
  }
}

void FakeHotkeys::set_key_missing(const std::string& key, bool missing) {
  std::lock_guard lock(mutex_);
  if (missing) {
    missing_keys_.insert(key);
  } else {
    missing_keys_.erase(key);
  }
}

void FakeHotkeys::set_ungrab_failure(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  ungrab_failure_ = std::move(text);
}

bool FakeHotkeys::press(const KeyChord& chord, std::uint32_t timestamp) {
  return send(chord, KeyAction::Pressed, timestamp);
}

bool FakeHotkeys::release(const KeyChord& chord, std::uint32_t timestamp) {
  return send(chord, KeyAction::Released, timestamp);
}

bool FakeHotkeys::send(const KeyChord& chord, KeyAction action, std::uint32_t timestamp) {
  KeyCallback callback;
  {
    std::lock_guard lock(mutex_);
    auto it = grabs_.find(chord);
    if (it == grabs_.end()) return false;
    // The callback is copied and called after the lock is released, so it may call grab or ungrab
    // without deadlocking.
    callback = it->second;
  }
  // A chord grabbed with an empty callback still counts as delivered.
  if (callback) callback(KeyEvent{action, timestamp});
  return true;
}

std::vector<KeyChord> FakeHotkeys::grabbed() const {
  std::lock_guard lock(mutex_);
  std::vector<KeyChord> out;
  for (const auto& [chord, callback] : grabs_) out.push_back(chord);
  return out;
}

bool FakeHotkeys::is_grabbed(const KeyChord& chord) const {
  std::lock_guard lock(mutex_);
  return grabs_.count(chord) > 0;
}

std::vector<std::string> FakeHotkeys::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace brevano::platform
