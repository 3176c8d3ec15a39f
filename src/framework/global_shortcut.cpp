/*
 * Parses shortcut texts such as "CommandOrControl+Shift+KeyA" into a modifier mask and a W3C key
 * code, and maps codes to the XKB key names that the platform key grab uses. GlobalShortcuts keeps
 * a shared Table of handlers and held shortcuts. register_shortcut records the handler, asks the
 * platform Hotkeys to grab the chord, and removes the record again if the grab fails. The grab
 * callback marks a press as held right away, then queues delivery to the main thread, where the
 * current handler is looked up and called. changes_ serialises registering and unregistering,
 * while the Table's mutex guards the maps that the callback and the main thread also read.
 */
#include "framework/global_shortcut.h"

#include <cstdio>
#include <map>
#include <set>
#include <optional>
#include <vector>

#include "framework/app.h"
#include "framework/main_thread.h"

namespace brevano::framework {
namespace {

using platform::kAltModifier;
using platform::kControlModifier;
using platform::kShiftModifier;
using platform::kSuperModifier;

// A key by its W3C code name, its XKB key name (the physical position the
// X server knows it by), and the short form a shortcut recorder writes.
struct KeyName {
  std::string code;
  std::string xkb;
  std::string short_form;  // empty when the recorder writes the code itself
};

// Pads to the two digits the XKB names use: 1 gives "01", while 12 stays "12".
std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::vector<KeyName> build_key_names() {
  std::vector<KeyName> keys;
  // Letters row by row, as the XKB names count them from the left.
  const std::pair<const char*, const char*> letter_rows[] = {{"QWERTYUIOP", "AD"}, {"ASDFGHJKL", "AC"}, {"ZXCVBNM", "AB"}};
  for (const auto& [letters, row] : letter_rows) {
    for (int i = 0; letters[i]; ++i) {
      keys.push_back({std::string("Key") + letters[i], row + two_digits(i + 1), std::string(1, letters[i])});
    }
  }
  for (int digit = 0; digit <= 9; ++digit) {
    // Zero sits after nine on the digit row, so Digit0 maps to AE10 while Digit1 maps to AE01.
    // Numpad digits are KP followed by the single digit, such as KP0.
    keys.push_back({"Digit" + std::to_string(digit), "AE" + two_digits(digit == 0 ? 10 : digit), std::to_string(digit)});
    keys.push_back({"Numpad" + std::to_string(digit), "KP" + std::to_string(digit), "Num" + std::to_string(digit)});
  }
  for (int n = 1; n <= 24; ++n) {
    // F1 to F24 become FK01 to FK24, with no short form.
    keys.push_back({"F" + std::to_string(n), "FK" + two_digits(n), {}});
  }
  // Entries with an empty short form can be found only by their code name.
  const KeyName others[] = {
      {"Backquote", "TLDE", {}},
      {"Minus", "AE11", {}},
      {"Equal", "AE12", {}},
      {"BracketLeft", "AD11", {}},
      {"BracketRight", "AD12", {}},
      {"Backslash", "BKSL", {}},
      {"Semicolon", "AC10", {}},
      {"Quote", "AC11", {}},
      {"Comma", "AB08", {}},
      {"Period", "AB09", {}},
      {"Slash", "AB10", {}},
      {"Space", "SPCE", {}},
      {"Enter", "RTRN", {}},
      {"Tab", "TAB", {}},
      {"Backspace", "BKSP", {}},
      {"Escape", "ESC", {}},
      {"Insert", "INS", {}},
      {"Delete", "DELE", {}},
      {"Home", "HOME", {}},
      {"End", "END", {}},
      {"PageUp", "PGUP", {}},
      {"PageDown", "PGDN", {}},
      {"ArrowUp", "UP", "Up"},
      {"ArrowDown", "DOWN", "Down"},
      {"ArrowLeft", "LEFT", "Left"},
      {"ArrowRight", "RGHT", "Right"},
      {"PrintScreen", "PRSC", {}},
      {"Pause", "PAUS", {}},
      {"NumpadDecimal", "KPDL", "NumDecimal"},
      {"NumpadAdd", "KPAD", "NumAdd"},
      {"NumpadSubtract", "KPSU", "NumSubtract"},
      {"NumpadMultiply", "KPMU", "NumMultiply"},
      {"NumpadDivide", "KPDV", "NumDivide"},
      {"NumpadEnter", "KPEN", "NumEnter"},
      {"NumpadEqual", "KPEQ", "NumEqual"},
  };
  keys.insert(keys.end(), std::begin(others), std::end(others));
  return keys;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Returns an empty view for blank input. Otherwise it returns the slice from the first to the last
// non-blank character, so " Ctrl " gives "Ctrl".
std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// by_name serves the parser, which accepts a code or a short form in any letter case. by_code
// serves shortcut_chord, which starts from an already canonical code. The pointers stay valid
// because keys is filled before the constructor body runs and is never changed afterwards.
struct KeyTable {
  std::vector<KeyName> keys = build_key_names();
  std::map<std::string, const KeyName*> by_name;  // lower-case code and short form
  std::map<std::string, const KeyName*> by_code;  // exact code
  KeyTable() {
    for (const auto& key : keys) {
      by_name[lower(key.code)] = &key;
      // Both names are stored lower-cased, so "KeyA", "keya" and "a" all find the same entry.
      if (!key.short_form.empty()) by_name[lower(key.short_form)] = &key;
      by_code[key.code] = &key;
    }
  }
};

const KeyTable& key_table() {
  // Built once, on first use. C++ guarantees that a function-local static is initialised only
  // once, even with concurrent callers.
  static const KeyTable table;
  return table;
}

std::optional<unsigned> modifier_of(std::string_view word) {
  // Matched in any letter case. "CommandOrControl", "Control" and "Ctrl" set the Control bit,
  // while "Cmd" and "Meta" set Super.
  static const std::map<std::string, unsigned> words = {
      {"commandorcontrol", kControlModifier}, {"control", kControlModifier}, {"ctrl", kControlModifier},
      {"alt", kAltModifier},                  {"option", kAltModifier},      {"shift", kShiftModifier},
      {"super", kSuperModifier},              {"cmd", kSuperModifier},       {"meta", kSuperModifier},
  };
  auto it = words.find(lower(word));
  if (it == words.end()) return std::nullopt;
  return it->second;
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// Splits on every '+' and trims each part. Each part but the last must be a modifier, and the last
// must be a key. For example, "ctrl + shift + a" yields the parts "ctrl", "shift" and "a", hence
// the Control and Shift bits with code "KeyA". "Ctrl+" leaves an empty last part and fails. A
// repeated modifier just sets its bit again.
Shortcut parse_shortcut(std::string_view text) {
  if (trim(text).empty()) throw ShortcutParseError("The shortcut is empty");
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t plus = text.find('+', start);
    parts.push_back(trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Shortcut shortcut;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) throw ShortcutParseError("The shortcut " + in_quotes(text) + " has an empty part");
    const bool last = i + 1 == parts.size();
    if (auto modifier = modifier_of(parts[i])) {
      // A lone modifier such as "Shift" is a shortcut with no key.
      if (last) throw ShortcutParseError("The shortcut " + in_quotes(text) + " has no key");
      shortcut.modifiers |= *modifier;
      continue;
    }
    // A key name anywhere but last is reported as an unknown modifier; in "A+B", for example, "A"
    // is named.
    if (!last) throw ShortcutParseError("Unknown modifier " + in_quotes(parts[i]) + " in the shortcut " + in_quotes(text));
    auto key = key_table().by_name.find(lower(parts[i]));
    if (key == key_table().by_name.end()) {
      throw ShortcutParseError("Unknown key " + in_quotes(parts[i]) + " in the shortcut " + in_quotes(text));
    }
    shortcut.code = key->second->code;
  }
  return shortcut;
}

// Writes the modifiers in a fixed order, Control, Alt, Shift, Super, whatever order the text used.
// "shift+ctrl+a" therefore comes back as "Control+Shift+KeyA". This text names the shortcut in
// error messages.
std::string shortcut_text(const Shortcut& shortcut) {
  std::string text;
  for (const auto& [bit, word] : {std::pair{kControlModifier, "Control"}, std::pair{kAltModifier, "Alt"},
                                  std::pair{kShiftModifier, "Shift"}, std::pair{kSuperModifier, "Super"}}) {
    if (shortcut.modifiers & bit) text.append(word).append("+");
  }
  return text + shortcut.code;
}

// Turns the canonical code into the XKB name the grab needs and keeps the modifier mask as it is;
// KeyA becomes AC01.
platform::KeyChord shortcut_chord(const Shortcut& shortcut) {
  auto key = key_table().by_code.find(shortcut.code);
  // A Shortcut only comes from the parser, so its code is always in the table.
  return {key == key_table().by_code.end() ? std::string() : key->second->xkb, shortcut.modifiers};
}

// --- The service ---------------------------------------------------------------

struct GlobalShortcuts::Table {
  explicit Table(App& owner) : app(owner) {}
  App& app;
  std::mutex mutex;
  std::map<Shortcut, ShortcutHandler> handlers;
  // Shortcuts pressed whose release has not been handled yet. While one is
  // held, the keyboard is grabbed and focus events are the grab's own.
  std::set<Shortcut> held;

  // Main thread. A shortcut unregistered since its key event was queued is
  // not reported.
  void deliver(const Shortcut& shortcut, const ShortcutEvent& event) {
    // The handler is copied out under the lock and called after the lock is released, so a handler
    // may register or unregister shortcuts without blocking on this mutex.
    ShortcutHandler handler;
    {
      std::lock_guard lock(mutex);
      auto it = handlers.find(shortcut);
      if (it != handlers.end()) handler = it->second;
    }
    if (handler) {
      try {
        handler(app, shortcut, event);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "A global shortcut handler failed: %s\n", e.what());
      }
    }
    // The held entry is cleared after the release is handled, even if no handler remains, so
    // any_held does not stay true for a removed shortcut.
    if (event.state == ShortcutEventState::Released) {
      std::lock_guard lock(mutex);
      held.erase(shortcut);
    }
  }

  // Called from the grab callback at press time, before the queued delivery, so any_held already
  // reports the press while delivery is still pending.
  void note_press(const Shortcut& shortcut) {
    std::lock_guard lock(mutex);
    held.insert(shortcut);
  }
};

// hotkeys may be null. In that case each registration fails with unavailable_reason.
GlobalShortcuts::GlobalShortcuts(App& app, std::unique_ptr<platform::Hotkeys> hotkeys, std::string unavailable_reason)
    : table_(std::make_shared<Table>(app)),
      unavailable_reason_(std::move(unavailable_reason)),
      hotkeys_(std::move(hotkeys)) {}

GlobalShortcuts::~GlobalShortcuts() = default;

void GlobalShortcuts::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
  // Held across the grab, so two registrations of one shortcut, or a registration racing an
  // unregistration, cannot interleave their table and grab steps.
  std::lock_guard changes(changes_);
  const std::string text = shortcut_text(shortcut);
  if (!hotkeys_) throw ShortcutError("Global shortcuts are not available: " + unavailable_reason_);
  {
    std::lock_guard lock(table_->mutex);
    if (table_->handlers.count(shortcut)) throw ShortcutError("The shortcut " + in_quotes(text) + " is already registered");
    // In the table before the grab, so the first key event finds its handler.
    table_->handlers[shortcut] = std::move(handler);
  }
  std::optional<platform::GrabError> error;
  try {
    // The callback holds the table weakly, so events that arrive after the service is gone are
    // dropped. It captures the Shortcut by value to use as the lookup key.
    error = hotkeys_->grab(shortcut_chord(shortcut), [table = std::weak_ptr<Table>(table_), shortcut](
                                                         const platform::KeyEvent& key) {
      ShortcutEvent event{key.action == platform::KeyAction::Pressed ? ShortcutEventState::Pressed
                                                                     : ShortcutEventState::Released,
                          key.timestamp};
      if (event.state == ShortcutEventState::Pressed) {
        if (auto alive = table.lock()) alive->note_press(shortcut);
      }
      // Every press and release is queued. A handler removed before the main thread runs the job
      // is not called; deliver looks it up again.
      run_on_main([table, shortcut, event] {
        if (auto alive = table.lock()) alive->deliver(shortcut, event);
      });
    });
  } catch (const std::exception& e) {
    // A grab that throws is treated like an unavailable platform, so the handler entry is rolled
    // back below.
    error = platform::GrabError{platform::GrabError::Kind::Unavailable, e.what()};
  }
  if (!error) return;
  {
    std::lock_guard lock(table_->mutex);
    // Rolled back so that a failed shortcut neither shows as registered nor blocks a later
    // attempt.
    table_->handlers.erase(shortcut);
  }
  switch (error->kind) {
    case platform::GrabError::Kind::Taken:
      throw ShortcutError("The shortcut " + in_quotes(text) + " is already taken by another application");
    case platform::GrabError::Kind::UnknownKey:
      throw ShortcutError("The key " + in_quotes(shortcut.code) + " of the shortcut " + in_quotes(text) +
                          " is not on this keyboard");
    case platform::GrabError::Kind::Unavailable:
      break;
  }
  // Unavailable errors end here, with the platform's detail text.
  throw ShortcutError("Failed to register the shortcut " + in_quotes(text) + ": " + error->detail);
}

// Unregistering an unknown shortcut does nothing. If the ungrab fails, the handler stays, so the
// shortcut remains registered.
void GlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  std::lock_guard changes(changes_);
  {
    std::lock_guard lock(table_->mutex);
    if (!table_->handlers.count(shortcut)) return;
  }
  if (hotkeys_) {
    if (auto error = hotkeys_->ungrab(shortcut_chord(shortcut))) {
      throw ShortcutError("Failed to unregister the shortcut " + in_quotes(shortcut_text(shortcut)) + ": " + *error);
    }
  }
  std::lock_guard lock(table_->mutex);
  table_->handlers.erase(shortcut);
}

bool GlobalShortcuts::any_held() const {
  std::lock_guard lock(table_->mutex);
  return !table_->held.empty();
}

bool GlobalShortcuts::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(table_->mutex);
  return table_->handlers.count(shortcut) > 0;
}

// Throws logic_error when register_global_shortcut_service has not run for this app.
GlobalShortcuts& global_shortcuts(App& app) {
  if (auto* service = app.state().try_get<GlobalShortcuts>()) return *service;
  throw std::logic_error("the global-shortcut service is not registered");
}

// Failing to create the X11 key grabber does not stop start-up. The service is still registered
// without hotkeys, and each later registration throws with the reason printed here.
void register_global_shortcut_service(App& app) {
  std::unique_ptr<platform::Hotkeys> hotkeys;
  std::string reason;
  try {
    hotkeys = platform::make_x11_hotkeys();
  } catch (const std::exception& e) {
    reason = e.what();
    std::fprintf(stderr, "Global shortcuts are not available: %s\n", reason.c_str());
  }
  app.state().manage(std::make_shared<GlobalShortcuts>(app, std::move(hotkeys), std::move(reason)));
}

// Uses the given Hotkeys instead of the X11 ones. The fixed reason text appears only when that
// pointer is null.
void register_global_shortcut_service(App& app, std::unique_ptr<platform::Hotkeys> hotkeys) {
  app.state().manage(std::make_shared<GlobalShortcuts>(app, std::move(hotkeys), "no key grabs in this process"));
}

}  // namespace brevano::framework
