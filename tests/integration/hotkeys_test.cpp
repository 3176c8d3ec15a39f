// Global shortcuts against a real X server: key presses sent by xdotool reach
// the handler on the main thread once per press and release, whatever lock
// keys are on, however long the key is held, and whatever the layout; a
// combination another client holds is refused without leaving half a grab.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <glib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app_harness.h"
#include "framework/app.h"
#include "framework/config.h"
#include "framework/global_shortcut.h"
#include "framework/main_thread.h"
#include "platform/hotkeys.h"

namespace brevano::integration {
namespace {

using framework::ShortcutEvent;
using framework::ShortcutEventState;

// Runs a command (xdotool, setxkbmap) to its end; false when it failed.
bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  gint status = 0;
  GError* error = nullptr;
  gchar* err_text = nullptr;
  bool ok = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err_text,
                         &status, &error) &&
            g_spawn_check_wait_status(status, nullptr);
  if (error) {
    ADD_FAILURE() << argv[0] << ": " << error->message;
    g_error_free(error);
  } else if (!ok) {
    ADD_FAILURE() << argv[0] << " failed: " << (err_text ? err_text : "");
  }
  g_free(err_text);
  return ok;
}

std::vector<std::string> states(const std::vector<ShortcutEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(event.state == ShortcutEventState::Pressed ? "pressed" : "released");
  return out;
}

class HotkeysTest : public testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<framework::App>(framework::application_context(), std::vector<std::string>{"brevano"});
    framework::register_global_shortcut_service(*app_);
  }

  void TearDown() override {
    app_.reset();
    run({"setxkbmap", "us"});
  }

  framework::GlobalShortcuts& service() { return framework::global_shortcuts(*app_); }

  // Registers the accelerator with a handler that records its events.
  framework::Shortcut listen(const std::string& accelerator) {
    auto shortcut = framework::parse_shortcut(accelerator);
    service().register_shortcut(shortcut, [this, accelerator](framework::App&, const framework::Shortcut&,
                                                              const ShortcutEvent& event) {
      EXPECT_TRUE(framework::is_main_thread());
      events_[accelerator].push_back(event);
    });
    return shortcut;
  }

  // The events seen for the accelerator once `count` arrived (or the wait
  // ended), after a further pause in which none may follow.
  std::vector<std::string> events_after(const std::string& accelerator, size_t count) {
    spin_until([&] { return events_[accelerator].size() >= count; }, std::chrono::seconds(5));
    spin_for(std::chrono::milliseconds(300));
    return states(events_[accelerator]);
  }

  std::unique_ptr<framework::App> app_;
  std::map<std::string, std::vector<ShortcutEvent>> events_;
};

const std::vector<std::string> kOnePress = {"pressed", "released"};

TEST_F(HotkeysTest, EachPressAndReleaseReachesTheHandlerOnce) {
  struct Case {
    std::string accelerator;
    std::string keys;  // for xdotool
  };
  const std::vector<Case> cases = {
      {"CommandOrControl+Alt+K", "ctrl+alt+k"},
      {"Control+Shift+Digit1", "ctrl+shift+1"},
      {"Super+Alt+F5", "super+alt+F5"},
      {"CommandOrControl+Shift+Num5", "ctrl+shift+KP_5"},
      {"Alt+Shift+Space", "alt+shift+space"},
  };
  for (const auto& c : cases) listen(c.accelerator);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    ASSERT_TRUE(run({"xdotool", "key", c.keys}));
    EXPECT_EQ(events_after(c.accelerator, 2), kOnePress);
    const auto& seen = events_[c.accelerator];
    if (seen.size() == 2) {
      EXPECT_NE(seen[0].timestamp, 0u);
      EXPECT_GE(seen[1].timestamp, seen[0].timestamp);
    }
  }
  // Other modifiers, or none, are other combinations.
  ASSERT_TRUE(run({"xdotool", "key", "ctrl+k", "alt+k", "ctrl+alt+shift+k", "k"}));
  EXPECT_EQ(events_after("CommandOrControl+Alt+K", 2), kOnePress);

  // Unregistered: the key goes back to the focused window.
  service().unregister_shortcut(framework::parse_shortcut("Control+Alt+KeyK"));
  ASSERT_TRUE(run({"xdotool", "key", "ctrl+alt+k"}));
  EXPECT_EQ(events_after("CommandOrControl+Alt+K", 2), kOnePress);
}

TEST_F(HotkeysTest, HoldingTheKeysGivesOneReleaseAtTheEnd) {
  listen("Control+Alt+KeyJ");
  ASSERT_TRUE(run({"xdotool", "keydown", "ctrl+alt+j"}));
  spin_for(std::chrono::seconds(1));  // long enough for the key to repeat
  EXPECT_EQ(states(events_["Control+Alt+KeyJ"]), std::vector<std::string>{"pressed"});
  ASSERT_TRUE(run({"xdotool", "keyup", "ctrl+alt+j"}));
  EXPECT_EQ(events_after("Control+Alt+KeyJ", 2), kOnePress);

  // The modifiers let go before the key: the release still belongs to it.
  ASSERT_TRUE(run({"xdotool", "keydown", "ctrl+alt+j"}));
  ASSERT_TRUE(run({"xdotool", "keyup", "ctrl", "alt"}));
  ASSERT_TRUE(run({"xdotool", "keyup", "j"}));
  EXPECT_EQ(events_after("Control+Alt+KeyJ", 4), (std::vector<std::string>{"pressed", "released", "pressed", "released"}));
}

TEST_F(HotkeysTest, LockKeysDoNotStopAShortcut) {
  listen("Control+Alt+KeyL");
  size_t expected = 0;
  for (const std::vector<std::string>& locks :
       {std::vector<std::string>{"Caps_Lock"}, {"Num_Lock"}, {"Caps_Lock", "Num_Lock"}}) {
    SCOPED_TRACE(locks.size() == 2 ? "both" : locks[0]);
    for (const auto& lock : locks) ASSERT_TRUE(run({"xdotool", "key", lock}));
    run({"xdotool", "key", "ctrl+alt+l"});
    for (const auto& lock : locks) ASSERT_TRUE(run({"xdotool", "key", lock}));  // off again
    expected += 2;
    EXPECT_EQ(events_after("Control+Alt+KeyL", expected).size(), expected);
  }
}

TEST_F(HotkeysTest, ACombinationHeldByAnotherClientIsRefusedAndLeavesNothingGrabbed) {
  auto chord = framework::shortcut_chord(framework::parse_shortcut("Control+Alt+KeyH"));
  // Another client holds only the Caps Lock variant, so our batch of grabs
  // fails in its middle.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  auto probe = platform::make_x11_hotkeys();
  auto keycode = probe->keycode(chord.key);
  ASSERT_TRUE(keycode);
  XGrabKey(other, static_cast<int>(*keycode), ControlMask | Mod1Mask | LockMask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  try {
    listen("Control+Alt+KeyH");
    ADD_FAILURE() << "registered although another client holds it";
  } catch (const framework::ShortcutError& e) {
    EXPECT_STREQ(e.what(), "The shortcut \"Control+Alt+KeyH\" is already taken by another application");
  }
  EXPECT_FALSE(service().is_registered(framework::parse_shortcut("Control+Alt+KeyH")));
  XCloseDisplay(other);  // releases its grab

  // Nothing of our failed batch is left: a third client gets every variant.
  EXPECT_FALSE(probe->grab(chord, {}));
  EXPECT_FALSE(probe->ungrab(chord));
  // And now it registers and works.
  listen("Control+Alt+KeyH");
  ASSERT_TRUE(run({"xdotool", "key", "ctrl+alt+h"}));
  EXPECT_EQ(events_after("Control+Alt+KeyH", 2), kOnePress);
}

TEST_F(HotkeysTest, TheSameRegistrationTwiceIsRefused) {
  listen("Control+Alt+KeyG");
  try {
    listen("Ctrl+Option+G");
    ADD_FAILURE() << "registered twice";
  } catch (const framework::ShortcutError& e) {
    EXPECT_STREQ(e.what(), "The shortcut \"Control+Alt+KeyG\" is already registered");
  }
  ASSERT_TRUE(run({"xdotool", "key", "ctrl+alt+g"}));
  EXPECT_EQ(events_after("Control+Alt+KeyG", 2), kOnePress);
  EXPECT_TRUE(events_["Ctrl+Option+G"].empty());
}

TEST_F(HotkeysTest, ALayoutChangeKeepsTheShortcutOnItsPhysicalKey) {
  auto probe = platform::make_x11_hotkeys();
  const auto z_key = probe->keycode("AB01");
  listen("Control+Alt+KeyZ");
  ASSERT_TRUE(run({"setxkbmap", "de"}));
  listen("Control+Alt+KeyY");  // registered while the German layout is active
  spin_for(std::chrono::milliseconds(300));
  EXPECT_EQ(probe->keycode("AB01"), z_key);

  // German swaps the labels of the two keys: typing "y" presses the key
  // that US calls Z, and the shortcut follows the key, not the letter.
  ASSERT_TRUE(run({"xdotool", "key", "ctrl+alt+y"}));
  EXPECT_EQ(events_after("Control+Alt+KeyZ", 2), kOnePress);
  EXPECT_TRUE(events_["Control+Alt+KeyY"].empty());
  ASSERT_TRUE(run({"xdotool", "key", "ctrl+alt+z"}));
  EXPECT_EQ(events_after("Control+Alt+KeyY", 2), kOnePress);

  ASSERT_TRUE(run({"setxkbmap", "us"}));
  spin_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(run({"xdotool", "key", "ctrl+alt+z"}));
  EXPECT_EQ(events_after("Control+Alt+KeyZ", 4), (std::vector<std::string>{"pressed", "released", "pressed", "released"}));
  EXPECT_EQ(events_["Control+Alt+KeyY"].size(), 2u);
}

TEST_F(HotkeysTest, NewKeycodesAreGrabbedAgain) {
  // The xfree86 keycode set numbers the arrow keys differently from evdev:
  // the grab must move to the new keycode of the same named key.
  auto probe = platform::make_x11_hotkeys();
  listen("Control+Shift+ArrowUp");
  const auto before = probe->keycode("UP");
  ASSERT_TRUE(run({"setxkbmap", "-keycodes", "xfree86", "-layout", "us"}));
  spin_for(std::chrono::milliseconds(300));
  const auto after = probe->keycode("UP");
  ASSERT_TRUE(before && after);
  ASSERT_NE(*before, *after) << "the keycode set did not change; nothing to test";
  ASSERT_TRUE(run({"xdotool", "key", "ctrl+shift+Up"}));
  EXPECT_EQ(events_after("Control+Shift+ArrowUp", 2), kOnePress);
}

}  // namespace
}  // namespace brevano::integration
