// The copy and paste key sequences, independent of how a key event is sent:
// the X11 key synthesis feeds XTest with them, the fake records them.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brevano::platform {

enum class Key { AltL, AltR, ControlL, ControlR, ShiftL, ShiftR, SuperL, SuperR, Level3Shift, C, V };

// Sends one key event; false when it could not be sent. Releasing a key that
// the keyboard does not have counts as sent.
using KeySink = std::function<bool(Key key, bool press)>;

// Held modifiers would turn Control+C into something else (Alt+Control+C…),
// and the user may still hold the keys of the shortcut that started us.
inline constexpr std::array<Key, 9> kReleasedModifiers = {Key::AltL,  Key::AltR,   Key::ControlL,
                                                          Key::ControlR, Key::ShiftL, Key::ShiftR,
                                                          Key::SuperL, Key::SuperR, Key::Level3Shift};

// Releases every modifier above, in that order; stops at the first failure.
inline bool release_all_modifiers(const KeySink& sink) {
  return std::all_of(kReleasedModifiers.begin(), kReleasedModifiers.end(),
                     [&](Key key) { return sink(key, false); });
}

// Control (+ Shift) + key. Every key whose press was attempted is released on
// every path, last pressed first, and a failed release is tried once more: a
// Control left down would corrupt everything the user types afterwards.
inline bool send_chord(const KeySink& sink, bool with_shift, Key key) {
  struct Held {
    const KeySink& sink;
    std::vector<Key> keys;
    ~Held() {
      for (auto it = keys.rbegin(); it != keys.rend(); ++it) sink(*it, false);
    }
    bool press(Key k) {
      keys.push_back(k);
      return sink(k, true);
    }
    bool release_last() {
      if (!sink(keys.back(), false)) return false;  // stays listed: released once more on the way out
      keys.pop_back();
      return true;
    }
  } held{sink, {}};
  if (!held.press(Key::ControlL)) return false;
  if (with_shift && !held.press(Key::ShiftL)) return false;
  if (!held.press(key)) return false;
  while (!held.keys.empty()) {
    if (!held.release_last()) return false;
  }
  return true;
}

// Terminal emulators copy and paste with Control+Shift+C / V (Control+C
// would interrupt the running program). Matched on the WM_CLASS class,
// ignoring case.
inline bool is_terminal_emulator(std::string_view wm_class) {
  static constexpr std::string_view kTerminals[] = {
      "gnome-terminal", "gnome-terminal-server", "xterm", "uxterm", "konsole", "alacritty", "kitty", "tilix",
      "terminator", "xfce4-terminal", "urxvt", "rxvt", "st", "st-256color", "stterm", "wezterm",
      "org.wezfurlong.wezterm", "foot", "footclient", "mate-terminal", "lxterminal", "qterminal", "terminology",
      "sakura", "guake", "tilda", "kgx", "org.gnome.console", "ptyxis", "org.gnome.ptyxis", "ghostty",
      "com.mitchellh.ghostty", "roxterm", "cool-retro-term"};
  std::string lowered(wm_class);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(std::begin(kTerminals), std::end(kTerminals), lowered) != std::end(kTerminals);
}

}  // namespace brevano::platform
