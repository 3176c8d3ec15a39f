// In-memory stand-in for the key grabs: tests decide which keys exist and
// which combinations another client holds, and press or release grabbed
// chords themselves (callbacks run on the calling thread, as the X11 backend
// runs them on its event thread).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/hotkeys.h"

namespace brevano::platform {

class FakeHotkeys : public Hotkeys {
 public:
  std::optional<GrabError> grab(const KeyChord& chord, KeyCallback callback) override;
  std::optional<std::string> ungrab(const KeyChord& chord) override;
  std::optional<unsigned> keycode(const std::string& key) override;

  // Test controls. Any thread.
  void set_taken_by_other_client(const KeyChord& chord, bool taken);
  void set_key_missing(const std::string& key, bool missing);
  // Every ungrab fails with this text while it is set (a lost display).
  void set_ungrab_failure(std::optional<std::string> text);

  // Sends the event to the chord's callback; false when the chord is not grabbed.
  bool press(const KeyChord& chord, std::uint32_t timestamp = 0);
  bool release(const KeyChord& chord, std::uint32_t timestamp = 0);

  std::vector<KeyChord> grabbed() const;
  bool is_grabbed(const KeyChord& chord) const;
  // "grab AC08+4", "ungrab AC08+4" for every call that reached the fake,
  // refused grabs included ("grab AC08+4 refused").
  std::vector<std::string> calls() const;

 private:
  bool send(const KeyChord& chord, KeyAction action, std::uint32_t timestamp);

  mutable std::mutex mutex_;
  std::map<KeyChord, KeyCallback> grabs_;
  std::set<KeyChord> taken_;
  std::set<std::string> missing_keys_;
  std::optional<std::string> ungrab_failure_;
  std::vector<std::string> calls_;
};

}  // namespace brevano::platform
