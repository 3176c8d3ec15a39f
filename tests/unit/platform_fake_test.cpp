// The key sequences shared by the X11 synthesis and the fake (Control never
// left down, whatever fails), the terminal recognition, and the fakes other
// tests build on: virtual time and scripted activations.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/fake/platform.h"
#include "platform/key_chord.h"

namespace brevano::platform {
namespace {

using namespace std::chrono_literals;
using KeyEvent = FakeKeySynthesis::KeyEvent;

// A sink that records every attempted event, fails the `fail_at`-th one, and
// tracks which keys a real keyboard would now hold down.
struct RecordingSink {
  // Every attempted event in order, including the one made to fail.
  std::vector<KeyEvent> events;
  // Keys a real keyboard would hold down; this changes only on events that succeed.
  std::set<Key> held;
  // Zero-based index of the event to fail; -1 never fails.
  int fail_at = -1;

  // The lambda captures `this`, so the recorder must outlive every use of the returned sink.
  KeySink sink() {
    return [this](Key key, bool press) {
      // The index is taken before the push, so the first event has index 0.
      const int index = static_cast<int>(events.size());
      events.push_back({key, press});
      // A failed event leaves `held` unchanged, as if the server never applied it.
      if (index == fail_at) return false;
      if (press) {
        held.insert(key);
      } else {
        held.erase(key);
      }
      return true;
    };
  }
};

// Control goes down first, then Shift if asked, then the key is pressed and released, and the
// modifiers are released in reverse order: 4 events without Shift, 6 with it.
TEST(KeyChord, SendsControlKeyOrControlShiftKeyAndReleasesInReverse) {
  struct Case {
    bool with_shift;
    Key key;
    std::vector<KeyEvent> expected;
  };
  const Case cases[] = {
      {false, Key::C, {{Key::ControlL, true}, {Key::C, true}, {Key::C, false}, {Key::ControlL, false}}},
      {true,
       Key::V,
       {{Key::ControlL, true},
        {Key::ShiftL, true},
        {Key::V, true},
        {Key::V, false},
        {Key::ShiftL, false},
        {Key::ControlL, false}}},
  };
  for (const auto& c : cases) {
    RecordingSink recorder;
    EXPECT_TRUE(send_chord(recorder.sink(), c.with_shift, c.key));
    EXPECT_EQ(recorder.events, c.expected) << "shift " << c.with_shift;
    // After a successful chord no key is left down.
    EXPECT_TRUE(recorder.held.empty());
  }
}

// Indices 0 to 5 cover each of the six events of the Control+Shift chord. For example, with
// fail_at 0 the failing Control press is still followed by a Control release.
TEST(KeyChord, EveryFailureStillReleasesControlAndShift) {
  // Fail each event of the longest chord in turn.
  for (int fail_at = 0; fail_at < 6; ++fail_at) {
    SCOPED_TRACE("failing event " + std::to_string(fail_at));
    RecordingSink recorder;
    recorder.fail_at = fail_at;
    EXPECT_FALSE(send_chord(recorder.sink(), true, Key::C));
    EXPECT_TRUE(recorder.held.empty()) << "a key was left down";
    // Control's release is attempted again after the failure even when the
    // failing event was its own press (the server may have taken it).
    ASSERT_FALSE(recorder.events.empty());
    // Whatever failed, the last attempted event is the Control release.
    EXPECT_EQ(recorder.events.back(), (KeyEvent{Key::ControlL, false}));
    // Nothing is pressed after a failure.
    for (size_t i = static_cast<size_t>(fail_at) + 1; i < recorder.events.size(); ++i) {
      EXPECT_FALSE(recorder.events[i].press);
    }
  }
}

// Nine releases are sent in a fixed order, and sending stops at the first failure. With fail_at 2
// (the ControlL release), exactly three events are recorded and the call returns false.
TEST(KeyChord, ModifierReleasesCoverBothSidesAndLevel3AndStopAtAFailure) {
  RecordingSink recorder;
  EXPECT_TRUE(release_all_modifiers(recorder.sink()));
  const std::vector<KeyEvent> expected = {
      {Key::AltL, false},   {Key::AltR, false},   {Key::ControlL, false},
      {Key::ControlR, false}, {Key::ShiftL, false}, {Key::ShiftR, false},
      {Key::SuperL, false}, {Key::SuperR, false}, {Key::Level3Shift, false}};
  EXPECT_EQ(recorder.events, expected);

  RecordingSink failing;
  failing.fail_at = 2;
  EXPECT_FALSE(release_all_modifiers(failing.sink()));
  EXPECT_EQ(failing.events.size(), 3u);
}

// Besides the empty class, generic or look-alike names such as "terminal" and "xterm-like" are
// refused, while "XTerm" and "UXTerm" are both accepted.
TEST(KeyChord, TerminalEmulatorsAreKnownByTheirWindowClass) {
  const std::map<std::string, bool> cases = {
      {"Gnome-terminal", true}, {"XTerm", true},     {"UXTerm", true},   {"konsole", true},
      {"Alacritty", true},      {"kitty", true},     {"Tilix", true},    {"Terminator", true},
      {"Xfce4-terminal", true}, {"URxvt", true},     {"st-256color", true}, {"org.wezfurlong.wezterm", true},
      {"foot", true},           {"firefox", false},  {"Zenity", false},  {"Gedit", false},
      {"", false},              {"terminal", false}, {"xterm-like", false}};
  for (const auto& [wm_class, terminal] : cases) EXPECT_EQ(is_terminal_emulator(wm_class), terminal) << wm_class;
}

// Each sleep advances now() by exactly the requested amount and returns without a real wait. The
// hook sees the same durations, in the same order, that sleeps() records.
TEST(FakePlatform, ClockSleepsAdvanceVirtualTimeAtOnceAndAreRecorded) {
  auto fake = make_fake_platform();
  Clock& clock = *fake.platform->clock;
  std::vector<std::chrono::milliseconds> seen_by_hook;
  fake.clock.set_on_sleep([&](std::chrono::milliseconds d) { seen_by_hook.push_back(d); });

  const auto start = clock.now();
  const auto wall_start = std::chrono::steady_clock::now();
  clock.sleep_for(50ms);
  clock.sleep_for(10ms);
  EXPECT_EQ(clock.now() - start, 60ms);
  EXPECT_LT(std::chrono::steady_clock::now() - wall_start, 40ms) << "a fake sleep must not really sleep";
  EXPECT_EQ(fake.clock.sleeps(), (std::vector<std::chrono::milliseconds>{50ms, 10ms}));
  EXPECT_EQ(seen_by_hook, fake.clock.sleeps());
}

TEST(FakePlatform, FocusFollowsScriptedActivationsAndClosedWindows) {
  auto fake = make_fake_platform();
  Focus& focus = *fake.platform->focus;
  const WindowRef editor{0x400001, 4242, "Gedit"};
  const WindowRef ours{0x600001, 7, "Brevano"};
  fake.focus.set_active(ours);
  // Scripted outcomes are used up one per activate() call. Once they run out, activations succeed.
  fake.focus.script_activations({false, true});

  EXPECT_FALSE(focus.activate(editor, 250ms));
  EXPECT_EQ(focus.active_window(), ours) << "a refused activation changes nothing";
  EXPECT_TRUE(focus.activate(editor, 100ms));
  EXPECT_EQ(focus.active_window(), editor);
  EXPECT_TRUE(focus.activate(ours, 250ms)) << "unscripted activations succeed";
  // Every attempt is recorded with its wait, including the refused one, so entry 1 is the second
  // call with its 100 ms.
  ASSERT_EQ(fake.focus.activations().size(), 3u);
  EXPECT_EQ(fake.focus.activations()[1].wait, 100ms);

  EXPECT_TRUE(focus.is_open(editor));
  // Closing by id makes is_open false for any WindowRef with that id.
  fake.focus.close_window(editor.id);
  EXPECT_FALSE(focus.is_open(editor));
}

TEST(FakePlatform, KeysRecordChordsAndLetTheTestSimulateTheCopyLanding) {
  auto fake = make_fake_platform();
  // The fake only records chords. This hook plays the application that copies by bumping the
  // clipboard change counter.
  fake.keys.set_on_chord([&](FakeKeySynthesis::ChordKind kind) {
    if (kind == FakeKeySynthesis::ChordKind::Copy) fake.clipboard_changes.bump();
  });
  KeySynthesis& keys = *fake.platform->keys;
  const WindowRef terminal{0x1, 3, "Gnome-terminal"};

  // Copying into a terminal adds Shift (Ctrl+Shift+C), while a paste with no target window does
  // not.
  EXPECT_TRUE(keys.send_copy(terminal));
  EXPECT_TRUE(keys.send_paste(std::nullopt));
  EXPECT_EQ(fake.platform->clipboard_changes->change_count(), 1u);
  auto chords = fake.keys.chords();
  ASSERT_EQ(chords.size(), 2u);
  EXPECT_TRUE(chords[0].with_shift);
  EXPECT_FALSE(chords[1].with_shift);

  // Once keys are unavailable, each call fails and the chord hook does not fire, so the change
  // count stays at 1.
  fake.keys.set_available(false);
  EXPECT_FALSE(keys.release_modifiers());
  EXPECT_FALSE(keys.send_copy(std::nullopt));
  EXPECT_EQ(fake.platform->clipboard_changes->change_count(), 1u);
}

}  // namespace
}  // namespace brevano::platform
