// The global-shortcut service: accelerator texts, their canonical form, and
// system-wide registrations whose handlers run on the main thread.
//
// Accelerator grammar: modifier words and one key name joined by "+", the key
// last; blanks around the parts are ignored and letter case does not matter.
//   modifiers: CommandOrControl, Control, Ctrl (Control); Alt, Option (Alt);
//              Shift; Super, Cmd, Meta (Super)
//   keys: physical keys by their W3C `code` name ("KeyK", "Digit1", "F5",
//         "ArrowUp", "Numpad5", "Space", "BracketLeft" ...) or the short forms
//         a shortcut recorder writes ("K", "1", "Up", "Num5").
// The key is a position on the keyboard, not a character: "KeyZ" stays the
// key left of "X" under a German layout, where it prints "Y".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/hotkeys.h"

namespace brevano::framework {

class App;

// A parsed accelerator.
struct Shortcut {
  unsigned modifiers = 0;  // platform::kShiftModifier | ...
  std::string code;        // W3C code name of the key, e.g. "KeyK"
  auto operator<=>(const Shortcut&) const = default;
};

struct ShortcutParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Registration and unregistration failures; the text is for the user.
struct ShortcutError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws ShortcutParseError.
Shortcut parse_shortcut(std::string_view text);
// "Control+Alt+Shift+Super+KeyK" order; parse_shortcut reads it back unchanged.
std::string shortcut_text(const Shortcut& shortcut);
// The physical key (XKB key name) and modifiers the platform grabs.
platform::KeyChord shortcut_chord(const Shortcut& shortcut);

enum class ShortcutEventState { Pressed, Released };

struct ShortcutEvent {
  ShortcutEventState state = ShortcutEventState::Pressed;
  std::uint32_t timestamp = 0;  // the X server time of the key event
};

// Runs on the main thread, once for the press and once for the release. It is
// called without any lock of the service held, so it may register and
// unregister.
using ShortcutHandler = std::function<void(App&, const Shortcut&, const ShortcutEvent&)>;

// Safe to use from any thread.
class GlobalShortcuts {
 public:
  // `hotkeys` null: every registration fails with `unavailable_reason`.
  GlobalShortcuts(App& app, std::unique_ptr<platform::Hotkeys> hotkeys, std::string unavailable_reason = {});
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Throws ShortcutError when the combination is already registered in this
  // process, held by another application, not on the keyboard, or the
  // display is unusable.
  void register_shortcut(const Shortcut& shortcut, ShortcutHandler handler);
  // A shortcut that is not registered is no error. Throws ShortcutError when
  // the grab cannot be released.
  void unregister_shortcut(const Shortcut& shortcut);
  bool is_registered(const Shortcut& shortcut) const;
  // True from a shortcut's press until its release has been handled.
  bool any_held() const;

 private:
  struct Table;
  std::shared_ptr<Table> table_;            // outlives callbacks still queued for the main thread
  std::mutex changes_;                      // one registration change at a time
  std::string unavailable_reason_;
  std::unique_ptr<platform::Hotkeys> hotkeys_;  // declared last: its thread stops first
};

// The service of the application. Throws std::logic_error before
// register_global_shortcut_service.
GlobalShortcuts& global_shortcuts(App& app);

// With the X11 backend; without a usable display every registration fails
// with the reason (written to standard error once).
void register_global_shortcut_service(App& app);
void register_global_shortcut_service(App& app, std::unique_ptr<platform::Hotkeys> hotkeys);

}  // namespace brevano::framework
