// Accelerator texts and the global-shortcut service over the fake key grabs:
// which physical key and modifiers a text means, its canonical text, the
// parse errors, and registrations with their failures and events.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "framework/global_shortcut.h"
#include "framework/main_thread.h"
#include "platform/fake/hotkeys.h"
#include "test_support.h"

namespace brevano {
namespace {

using framework::parse_shortcut;
using framework::Shortcut;
using framework::ShortcutEvent;
using framework::ShortcutEventState;
using framework::shortcut_chord;
using framework::shortcut_text;
using platform::KeyChord;

// Short aliases keep each case on one line. The tests only combine the platform's modifier bits
// with |.
constexpr unsigned kShift = platform::kShiftModifier;
constexpr unsigned kControl = platform::kControlModifier;
constexpr unsigned kAlt = platform::kAltModifier;
constexpr unsigned kSuper = platform::kSuperModifier;

// Each text must parse, map to the expected key and modifier mask, print as its canonical text,
// and reparse from that text to an equal Shortcut.
TEST(Accelerator, TextsNameAPhysicalKeyAndRoundTripThroughTheirCanonicalText) {
  struct Case {
    const char* text;
    const char* xkb_key;
    unsigned modifiers;
    // Canonical texts list Control, Alt, Shift, Super, then the key, whatever the input order; for
    // example "Cmd+Shift+KeyP" becomes "Shift+Super+KeyP".
    const char* canonical;
  };
  const Case cases[] = {
      // What the shortcut recorder writes.
      {"CommandOrControl+Shift+K", "AC08", kControl | kShift, "Control+Shift+KeyK"},
      {"Shift+CommandOrControl+K", "AC08", kControl | kShift, "Control+Shift+KeyK"},
      {"CommandOrControl+Alt+Shift+Z", "AB01", kControl | kAlt | kShift, "Control+Alt+Shift+KeyZ"},
      {"CommandOrControl+1", "AE01", kControl, "Control+Digit1"},
      {"Alt+0", "AE10", kAlt, "Alt+Digit0"},
      {"CommandOrControl+Num5", "KP5", kControl, "Control+Numpad5"},
      {"Alt+NumAdd", "KPAD", kAlt, "Alt+NumpadAdd"},
      {"Shift+NumEnter", "KPEN", kShift, "Shift+NumpadEnter"},
      {"CommandOrControl+Up", "UP", kControl, "Control+ArrowUp"},
      {"Alt+Right", "RGHT", kAlt, "Alt+ArrowRight"},
      {"CommandOrControl+F5", "FK05", kControl, "Control+F5"},
      {"Alt+Space", "SPCE", kAlt, "Alt+Space"},
      {"Alt+Tab", "TAB", kAlt, "Alt+Tab"},
      {"Shift+Enter", "RTRN", kShift, "Shift+Enter"},
      {"Alt+Escape", "ESC", kAlt, "Alt+Escape"},
      {"CommandOrControl+Minus", "AE11", kControl, "Control+Minus"},
      {"CommandOrControl+BracketLeft", "AD11", kControl, "Control+BracketLeft"},
      {"Alt+Backquote", "TLDE", kAlt, "Alt+Backquote"},
      // W3C code names and the other modifier spellings.
      {"Ctrl+Alt+KeyK", "AC08", kControl | kAlt, "Control+Alt+KeyK"},
      {"Control+Digit9", "AE09", kControl, "Control+Digit9"},
      {"Option+KeyQ", "AD01", kAlt, "Alt+KeyQ"},
      {"Cmd+Shift+KeyP", "AD10", kSuper | kShift, "Shift+Super+KeyP"},
      {"Super+KeyA", "AC01", kSuper, "Super+KeyA"},
      {"Meta+KeyL", "AC09", kSuper, "Super+KeyL"},
      {"Control+KeyM", "AB07", kControl, "Control+KeyM"},
      {"Control+F24", "FK24", kControl, "Control+F24"},
      {"Control+Equal", "AE12", kControl, "Control+Equal"},
      {"Control+BracketRight", "AD12", kControl, "Control+BracketRight"},
      {"Control+Semicolon", "AC10", kControl, "Control+Semicolon"},
      {"Control+Quote", "AC11", kControl, "Control+Quote"},
      {"Control+Backslash", "BKSL", kControl, "Control+Backslash"},
      {"Control+Comma", "AB08", kControl, "Control+Comma"},
      {"Control+Period", "AB09", kControl, "Control+Period"},
      {"Control+Slash", "AB10", kControl, "Control+Slash"},
      {"Control+ArrowLeft", "LEFT", kControl, "Control+ArrowLeft"},
      {"Control+Numpad0", "KP0", kControl, "Control+Numpad0"},
      {"Control+Delete", "DELE", kControl, "Control+Delete"},
      {"Control+PageDown", "PGDN", kControl, "Control+PageDown"},
      // Blanks around parts and letter case do not matter; a repeated
      // modifier counts once; no modifier at all is a plain key.
      {" ctrl + SHIFT +k ", "AC08", kControl | kShift, "Control+Shift+KeyK"},
      {"commandorcontrol+keyk", "AC08", kControl, "Control+KeyK"},
      {"Shift+Shift+K", "AC08", kShift, "Shift+KeyK"},
      {"K", "AC08", 0, "KeyK"},
      {"F1", "FK01", 0, "F1"},
  };
  for (const auto& c : cases) {
    // Every failure inside this iteration is reported together with the case text, so the failing
    // row can be found.
    SCOPED_TRACE(c.text);
    Shortcut parsed;
    // An ASSERT here stops the whole test at the first text that throws, because the checks below
    // need parsed.
    ASSERT_NO_THROW(parsed = parse_shortcut(c.text));
    EXPECT_EQ(shortcut_chord(parsed), (KeyChord{c.xkb_key, c.modifiers}));
    EXPECT_EQ(shortcut_text(parsed), c.canonical);
    // Equality on Shortcut shows the canonical text loses nothing that parsing kept.
    EXPECT_EQ(parse_shortcut(shortcut_text(parsed)), parsed);
  }
}

// Each text must throw ShortcutParseError with exactly this message. A text that parses is
// reported, and any other exception type escapes the try and fails the test.
TEST(Accelerator, MalformedTextsGiveTheirParseError) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Only the last part is taken as the key, so "K+J" reports K as an unknown modifier and
  // "Control+Shift" has no key. Empty text is reported before empty parts, and those before
  // unknown names.
  const Case cases[] = {
      {"", "The shortcut is empty"},
      {"  ", "The shortcut is empty"},
      {"Control+", "The shortcut \"Control+\" has an empty part"},
      {"Control++K", "The shortcut \"Control++K\" has an empty part"},
      {"+K", "The shortcut \"+K\" has an empty part"},
      {"Control+Shift", "The shortcut \"Control+Shift\" has no key"},
      {"Alt", "The shortcut \"Alt\" has no key"},
      {"Hyper+K", "Unknown modifier \"Hyper\" in the shortcut \"Hyper+K\""},
      {"K+J", "Unknown modifier \"K\" in the shortcut \"K+J\""},
      {"CommandOrControl+IntlBackslash",
       "Unknown key \"IntlBackslash\" in the shortcut \"CommandOrControl+IntlBackslash\""},
      {"Alt+ContextMenu", "Unknown key \"ContextMenu\" in the shortcut \"Alt+ContextMenu\""},
      {"Control+CapsLock", "Unknown key \"CapsLock\" in the shortcut \"Control+CapsLock\""},
      {"Control+F25", "Unknown key \"F25\" in the shortcut \"Control+F25\""},
      {"Control+Ä", "Unknown key \"Ä\" in the shortcut \"Control+Ä\""},
      {"Control+!", "Unknown key \"!\" in the shortcut \"Control+!\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_shortcut(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const framework::ShortcutParseError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// --- The service over the fake ------------------------------------------------------

class GlobalShortcutService : public ::testing::Test {
 protected:
  // The main-thread queue is started before the service exists, and each test gets a fresh app
  // with its own fake backend.
  void SetUp() override {
    framework::start_main_thread_queue();
    app_ = test::make_app();
    auto fake = std::make_unique<platform::FakeHotkeys>();
    // The raw pointer is taken before ownership moves into the service, and it stays usable as
    // long as app_ holds that service.
    fake_ = fake.get();
    framework::register_global_shortcut_service(*app_, std::move(fake));
  }

  framework::GlobalShortcuts& service() { return framework::global_shortcuts(*app_); }

  // Registers `text` with a handler that records what reaches it.
  void listen(const std::string& text) {
    service().register_shortcut(parse_shortcut(text),
                                [this, text](framework::App&, const Shortcut& shortcut, const ShortcutEvent& event) {
                                  EXPECT_TRUE(framework::is_main_thread());
                                  EXPECT_EQ(shortcut, parse_shortcut(text));
                                  seen_.push_back(text + (event.state == ShortcutEventState::Pressed ? " pressed " : " released ") +
                                                  std::to_string(event.timestamp));
                                });
  }

  // Returns a ShortcutError's message or "no error". Other exception types propagate and fail the
  // test.
  std::string error_of(const std::function<void()>& action) {
    try {
      action();
      return "no error";
    } catch (const framework::ShortcutError& e) {
      return e.what();
    }
  }

  // Lets queued main-thread jobs run.
  void pump() {
    // A fixed number of non-blocking iterations, so pump never waits for events that were not
    // queued.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  }

  KeyChord chord(const std::string& text) { return shortcut_chord(parse_shortcut(text)); }

  std::unique_ptr<framework::App> app_;
  platform::FakeHotkeys* fake_ = nullptr;
  // Handler log in arrival order.
  std::vector<std::string> seen_;
};

TEST_F(GlobalShortcutService, KeyEventsReachTheHandlerOnTheMainThreadWithTheirTimestamps) {
  listen("Control+Shift+KeyK");
  // Registering grabs the chord on the fake at once.
  EXPECT_EQ(fake_->grabbed(), std::vector<KeyChord>{(KeyChord{"AC08", kControl | kShift})});
  // From the backend's own thread, as X11 delivers them.
  std::thread backend([this] {
    fake_->press(chord("Control+Shift+K"), 1000);
    fake_->release(chord("Control+Shift+K"), 1042);
  });
  // Joining makes sure both events are queued before anything is checked.
  backend.join();
  // Events raised on another thread must wait for the main loop before they reach the handler.
  EXPECT_TRUE(seen_.empty()) << "delivered before the main loop ran";
  pump();
  EXPECT_EQ(seen_, (std::vector<std::string>{"Control+Shift+KeyK pressed 1000", "Control+Shift+KeyK released 1042"}));

  // An event queued before the unregistration is not delivered after it.
  fake_->release(chord("Control+Shift+K"), 2000);
  // The chord is spelled differently here, but it parses to the same Shortcut, so it matches the
  // registration.
  service().unregister_shortcut(parse_shortcut("CommandOrControl+Shift+K"));
  pump();
  // The count is still 2: the release stamped 2000 was dropped.
  EXPECT_EQ(seen_.size(), 2u);
  EXPECT_TRUE(fake_->grabbed().empty());
  EXPECT_FALSE(service().is_registered(parse_shortcut("Control+Shift+K")));
}

TEST_F(GlobalShortcutService, RefusalsLeaveNothingRegistered) {
  listen("Control+Alt+KeyA");
  // These settings send the three cases below down three separate refusals: a duplicate, a chord
  // taken elsewhere, and a key missing from the keyboard.
  fake_->set_taken_by_other_client(chord("Alt+KeyB"), true);
  fake_->set_key_missing("AD01", true);
  struct Case {
    const char* text;
    const char* error;
  };
  // "Ctrl+Option+A" counts as a duplicate because it parses to the same Shortcut as the first
  // registration.
  const Case cases[] = {
      {"Ctrl+Option+A", "The shortcut \"Control+Alt+KeyA\" is already registered"},
      {"Alt+B", "The shortcut \"Alt+KeyB\" is already taken by another application"},
      {"Alt+Q", "The key \"KeyQ\" of the shortcut \"Alt+KeyQ\" is not on this keyboard"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of([&] { listen(c.text); }), c.error);
  }
  EXPECT_FALSE(service().is_registered(parse_shortcut("Alt+B")));
  EXPECT_FALSE(service().is_registered(parse_shortcut("Alt+Q")));
  // Only the first grab remains, so no refused registration left a grab behind.
  EXPECT_EQ(fake_->grabbed(), std::vector<KeyChord>{chord("Control+Alt+A")});
  // The first registration keeps its own handler.
  fake_->release(chord("Control+Alt+A"), 7);
  pump();
  // Only the first registration's text appears, showing the refused duplicate did not replace its
  // handler.
  EXPECT_EQ(seen_, std::vector<std::string>{"Control+Alt+KeyA released 7"});

  // Unregistering what is not registered is no error; a failing ungrab is,
  // and the registration stays.
  EXPECT_EQ(error_of([&] { service().unregister_shortcut(parse_shortcut("Alt+Z")); }), "no error");
  // From here on every ungrab on the fake fails with this message.
  fake_->set_ungrab_failure("the display is gone");
  EXPECT_EQ(error_of([&] { service().unregister_shortcut(parse_shortcut("Control+Alt+A")); }),
            "Failed to unregister the shortcut \"Control+Alt+KeyA\": the display is gone");
  // The registration outlives the failed unregister, so it can still be removed once ungrabbing
  // works.
  EXPECT_TRUE(service().is_registered(parse_shortcut("Control+Alt+A")));
}

TEST_F(GlobalShortcutService, AHandlerMayChangeRegistrations) {
  // Handlers run without the service's lock held: re-registering from one
  // must neither deadlock nor lose the event.
  service().register_shortcut(parse_shortcut("Alt+KeyR"), [this](framework::App&, const Shortcut& self,
                                                                  const ShortcutEvent& event) {
    // Only the release acts; the press is ignored.
    if (event.state != ShortcutEventState::Released) return;
    // The handler unregisters its own shortcut from inside its own call.
    service().unregister_shortcut(self);
    listen("Alt+KeyT");
  });
  fake_->release(chord("Alt+R"));
  pump();
  // The Alt+R grab is gone and Alt+T is held, so both changes made inside the handler took effect.
  EXPECT_EQ(fake_->grabbed(), std::vector<KeyChord>{chord("Alt+T")});
}

TEST(GlobalShortcutServiceWithoutDisplay, EveryRegistrationFailsWithTheReason) {
  auto app = test::make_app();
  // The service is built with no backend and a reason text, and no main-thread queue is started in
  // this test.
  app->state().manage(std::make_shared<framework::GlobalShortcuts>(*app, nullptr, "cannot open the X display"));
  try {
    // An empty handler is enough, because the call must throw before using it.
    framework::global_shortcuts(*app).register_shortcut(parse_shortcut("Alt+K"), {});
    ADD_FAILURE() << "registered";
  } catch (const framework::ShortcutError& e) {
    EXPECT_STREQ(e.what(), "Global shortcuts are not available: cannot open the X display");
  }
  // Unregistering a shortcut that was never registered still succeeds quietly here.
  EXPECT_NO_THROW(framework::global_shortcuts(*app).unregister_shortcut(parse_shortcut("Alt+K")));
}

}  // namespace
}  // namespace brevano
