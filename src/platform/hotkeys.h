// System-wide key grabs: a physical key with modifiers, taken for the whole
// display, reporting each press and release with the server's timestamp
// (which a later window activation needs to be honoured).
//
// Keys are named by their XKB key name ("AC01" is the key right of Caps Lock,
// whatever the layout prints on it), so a layout change never moves a grab to
// another key. The backend grabs again by itself when the keymap changes.
//
// Threads: grab and ungrab may be called from any thread. Callbacks run on the
// backend's own event thread, one at a time; they may call grab and ungrab but
// should return quickly (post the real work elsewhere).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brevano::platform {

// Modifier bits of a chord. The values are X11's core masks (Shift, Control,
// Mod1, Mod4), so the X11 backend uses them unchanged.
inline constexpr unsigned kShiftModifier = 1u << 0;
inline constexpr unsigned kControlModifier = 1u << 2;
inline constexpr unsigned kAltModifier = 1u << 3;
inline constexpr unsigned kSuperModifier = 1u << 6;
inline constexpr unsigned kChordModifiers = kShiftModifier | kControlModifier | kAltModifier | kSuperModifier;

struct KeyChord {
  std::string key;         // XKB key name of the physical key
  unsigned modifiers = 0;  // kShiftModifier | ... (lock keys never count)
  auto operator<=>(const KeyChord&) const = default;
};

enum class KeyAction { Pressed, Released };

struct KeyEvent {
  KeyAction action = KeyAction::Pressed;
  std::uint32_t timestamp = 0;  // server time in milliseconds (X11 `Time`)
};

// Holding a key reports one press and, when it is let go, one release, even
// when the modifiers are let go first.
using KeyCallback = std::function<void(const KeyEvent&)>;

struct GrabError {
  enum class Kind {
    UnknownKey,   // the keyboard has no key of that name
    Taken,        // another client holds the combination
    Unavailable,  // no usable display connection, or another failure
  };
  Kind kind = Kind::Unavailable;
  std::string detail;  // for Unavailable: what went wrong
};

class Hotkeys {
 public:
  virtual ~Hotkeys() = default;
  // Grabs the chord under every combination of Caps, Num and Scroll Lock.
  // On failure nothing of it stays grabbed. Grabbing a chord this object
  // already holds replaces its callback.
  virtual std::optional<GrabError> grab(const KeyChord& chord, KeyCallback callback) = 0;
  // Releases the chord; a chord not held is no error. Returns the failure text
  // when the display can no longer be reached.
  virtual std::optional<std::string> ungrab(const KeyChord& chord) = 0;
  // The keycode of a key name in the current keymap, if the keyboard has it.
  virtual std::optional<unsigned> keycode(const std::string& key) = 0;
};

// Grabs on the root window of $DISPLAY through a connection and event thread
// of its own. Throws std::runtime_error when the display cannot be opened or
// lacks the XKB extension.
std::unique_ptr<Hotkeys> make_x11_hotkeys();

}  // namespace brevano::platform
