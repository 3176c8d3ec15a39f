// Copy and paste keystrokes through XTest, as if typed on the keyboard.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <mutex>

#include "platform/key_chord.h"
#include "platform/x11/connection.h"
#include "platform/x11/parts.h"

namespace brevano::platform::x11 {
namespace {

// Maps each Key to the X keysym it stands for. A value the switch does not list falls through to
// NoSymbol.
KeySym keysym_of(Key key) {
  switch (key) {
    case Key::AltL: return XK_Alt_L;
    case Key::AltR: return XK_Alt_R;
    case Key::ControlL: return XK_Control_L;
    case Key::ControlR: return XK_Control_R;
    case Key::ShiftL: return XK_Shift_L;
    case Key::ShiftR: return XK_Shift_R;
    case Key::SuperL: return XK_Super_L;
    case Key::SuperR: return XK_Super_R;
    case Key::Level3Shift: return XK_ISO_Level3_Shift;
    case Key::C: return XK_c;
    case Key::V: return XK_v;
  }
  return NoSymbol;
}

// Sends keystrokes through XTest on its own connection. The mutex covers each whole send, so the
// presses and releases of two threads never interleave.
class X11KeySynthesis final : public KeySynthesis {
 public:
  X11KeySynthesis() {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Checked once here; without XTest every later call returns false at once.
    xtest_ = XTestQueryExtension(connection_.display(), &event_base, &error_base, &major, &minor);
    if (!xtest_) std::fprintf(stderr, "The X server has no XTest extension: copy and paste cannot be simulated\n");
  }

  bool release_modifiers() override {
    std::lock_guard lock(mutex_);
    if (!xtest_) return false;
    // The result of this first call is ignored. Only the call made after the key events decides
    // the return value.
    connection_.sync_failed();
    // The call succeeds only if the modifiers were released and the connection reports no failure
    // afterwards.
    bool sent = release_all_modifiers(sink());
    return !connection_.sync_failed() && sent;
  }

  bool send_copy(const std::optional<WindowRef>& target) override { return send(Key::C, target); }
  bool send_paste(const std::optional<WindowRef>& target) override { return send(Key::V, target); }

 private:
  bool send(Key key, const std::optional<WindowRef>& target) {
    std::lock_guard lock(mutex_);
    if (!xtest_) return false;
    connection_.sync_failed();
    // A target whose WM class marks it as a terminal emulator makes send_chord use its terminal
    // variant. With no target, the ordinary chord is sent.
    bool sent = send_chord(sink(), target && is_terminal_emulator(target->wm_class), key);
    return !connection_.sync_failed() && sent;
  }

  KeySink sink() {
    return [this](Key key, bool press) {
      // The key that types this symbol in the current keymap, so layouts
      // that move "c" and "v" still get the right key.
      KeyCode code = XKeysymToKeycode(connection_.display(), keysym_of(key));
      // A key missing from the keymap makes a press fail but lets a release count as done.
      if (code == 0) return !press;  // nothing to release on a keyboard without that key
      return XTestFakeKeyEvent(connection_.display(), code, press ? True : False, CurrentTime) != 0;
    };
  }

  Connection connection_;
  std::mutex mutex_;
  bool xtest_ = false;
};

}  // namespace

std::unique_ptr<KeySynthesis> make_key_synthesis() { return std::make_unique<X11KeySynthesis>(); }

}  // namespace brevano::platform::x11
