/*
 * Runs the hotkeys against a live X server: chords are registered with callbacks that append to a
 * shared list, and key events are injected through XTest by a separate client. Waiting means
 * running the GLib main context, which lets those callbacks arrive. To show that a chord did not
 * fire, a test presses a sentinel chord afterwards and looks at the list once the sentinel has
 * come through. Further clients try to grab the same keys, which tells whether the server still
 * holds a grab for the hotkeys. The display must already be up when a fixture is built, as its
 * client connects at once.
 */
#include "platform/linux/hotkeys/x11_hotkeys.h"

// gtest before Xlib, whose macros (None, Bool) break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "free_display.h"
#include "x_desktop.h"

namespace zarn::platform {
namespace {

using test::pump_until;
using test::XClient;

// Every press of every chord, in order of arrival, named by the chord it was registered for.
struct Presses {
  // Duplicates stay in and the order is kept, because tests count equal entries and look at fixed
  // positions near the end.
  std::vector<std::pair<std::string, KeyState>> seen;
  // The callback holds its own copy of the name but a plain pointer to this object, so the object
  // must stay at its address for as long as the callback can run.
  std::function<void(KeyState)> recorder(std::string name) {
    return [this, name](KeyState state) { seen.emplace_back(name, state); };
  }
  // Searches the whole history, so a press from earlier in the test also counts. Where a further
  // press is awaited, compare counts or sizes instead.
  bool has(const std::string& name, KeyState state) const {
    return std::ranges::find(seen, std::pair{name, state}) != seen.end();
  }
};

class X11HotkeysTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, which is why the tests use hotkeys
  // without checking the pointer.
  void SetUp() override {
    auto opened = open_x11_hotkeys();
    ASSERT_TRUE(opened) << opened.error();
    hotkeys = std::move(*opened);
    // A chord pressed after the one under test: once it has arrived, an earlier
    // press that did not arrive never will.
    ASSERT_TRUE(hotkeys->register_chord(chord("Control+Super+F11"), {}, presses.recorder("sentinel")));
  }

  // ASSERT macros return without a value and so cannot be used in a function that returns one. A
  // text that does not parse is therefore recorded as a failure, and the caller goes on with an
  // empty chord.
  Chord chord(const std::string& text) {
    auto parsed = hotkeys->parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Chord{});
  }

  // Counts instead of asking has(), since a sentinel from an earlier call is still in the list:
  // with one recorded, before is 1 and the wait ends at 2. The release is awaited because it is
  // the last event of the chord. A failed ASSERT leaves this helper, not the test that called it.
  void press_sentinel_and_wait() {
    auto before = std::ranges::count(presses.seen, std::pair<std::string, KeyState>{"sentinel", KeyState::Released});
    client.press({"Control_L", "Super_L", "F11"});
    ASSERT_TRUE(pump_until([&] {
      return std::ranges::count(presses.seen, std::pair<std::string, KeyState>{"sentinel", KeyState::Released}) >
             before;
    }));
  }

  XClient client;
  std::unique_ptr<Hotkeys> hotkeys;
  Presses presses;
};

TEST_F(X11HotkeysTest, ParsesShortcutStrings) {
  struct Case {
    std::string text;
    std::optional<Chord> chord;
  };
  // Modifiers may come in any order and may repeat, as they are combined as bits: Alt twice gives
  // the same mask as Alt once. Refused are empty parts, a key before its modifier, other spellings
  // or letter case, a padded or too large F number, and keys outside the supported set.
  const std::vector<Case> cases{
      {"Alt+Shift+KeyS", Chord{Modifier::Alt | Modifier::Shift, "KeyS"}},
      {"Shift+Alt+KeyS", Chord{Modifier::Alt | Modifier::Shift, "KeyS"}},
      {"Control+Alt+Shift+Super+ArrowUp",
       Chord{Modifier::Control | Modifier::Alt | Modifier::Shift | Modifier::Super, "ArrowUp"}},
      {"PrintScreen", Chord{0, "PrintScreen"}},
      {"Shift+PrintScreen", Chord{Modifier::Shift, "PrintScreen"}},
      {"Super+F24", Chord{Modifier::Super, "F24"}},
      {"Control+Digit0", Chord{Modifier::Control, "Digit0"}},
      {"Alt+Alt+Quote", Chord{Modifier::Alt, "Quote"}},
      {"", std::nullopt},
      {"Alt+", std::nullopt},
      {"+KeyS", std::nullopt},
      {"Ctrl+KeyS", std::nullopt},
      {"KeyS+Alt", std::nullopt},
      {"Alt+Numpad1", std::nullopt},
      {"Alt+F25", std::nullopt},
      {"Alt+F07", std::nullopt},
      {"Alt+Keys", std::nullopt},
      {"alt+KeyS", std::nullopt},
      {"Alt+Tab", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = hotkeys->parse(c.text);
    if (c.chord) {
      // Fatal, because the next line dereferences the result.
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.chord) << c.text;
    } else {
      EXPECT_FALSE(parsed) << c.text;
      // EXPECT_FALSE does not leave the loop, so the result is tested again before error() is
      // read.
      if (!parsed) {
        EXPECT_FALSE(parsed.error().empty());
      }
    }
  }
}

// Each key code reaches the physical key that carries the matching keysym.
TEST_F(X11HotkeysTest, GrabsThePhysicalKeyOfEachCode) {
  // The second name is the keysym name that Xlib looks up, which often differs from the key code:
  // PageUp is Prior, Quote is apostrophe and PrintScreen is Print.
  const std::vector<std::pair<std::string, std::string>> keys{
      {"KeyA", "a"},
      {"KeyZ", "z"},
      {"Digit1", "1"},
      {"Digit0", "0"},
      {"F1", "F1"},
      {"F12", "F12"},
      {"Space", "space"},
      {"Minus", "minus"},
      {"Equal", "equal"},
      {"Comma", "comma"},
      {"Period", "period"},
      {"Slash", "slash"},
      {"Backslash", "backslash"},
      {"Semicolon", "semicolon"},
      {"Quote", "apostrophe"},
      {"Backquote", "grave"},
      {"BracketLeft", "bracketleft"},
      {"BracketRight", "bracketright"},
      {"ArrowUp", "Up"},
      {"ArrowDown", "Down"},
      {"ArrowLeft", "Left"},
      {"ArrowRight", "Right"},
      {"Home", "Home"},
      {"End", "End"},
      {"PageUp", "Prior"},
      {"PageDown", "Next"},
      {"Insert", "Insert"},
      {"Delete", "Delete"},
      {"PrintScreen", "Print"},
  };
  for (const auto& [code, keysym] : keys) {
    // Not Control+Alt: the server keeps Control+Alt+F1..F12 for switching terminals.
    std::string shortcut = "Super+" + code;
    ASSERT_TRUE(hotkeys->register_chord(chord(shortcut), {}, presses.recorder(shortcut))) << shortcut;
    client.press({"Super_L", keysym});
    // Once the release is in, the last two entries must be the press and the release of this very
    // chord. A neighbouring key's chord or a repeated press in between would show up here.
    EXPECT_TRUE(pump_until([&] { return presses.has(shortcut, KeyState::Released); })) << shortcut;
    EXPECT_EQ(presses.seen.back(), (std::pair{shortcut, KeyState::Released}));
    // With fewer than two entries the index wraps to a huge number, and at() throws instead of
    // reading outside the list.
    EXPECT_EQ(presses.seen.at(presses.seen.size() - 2), (std::pair{shortcut, KeyState::Pressed}));
    hotkeys->unregister_chord(chord(shortcut));
  }
}

TEST_F(X11HotkeysTest, ChordWorksWhateverLockIsOn) {
  ASSERT_TRUE(hotkeys->register_chord(chord("Alt+Shift+KeyS"), {}, presses.recorder("area")));
  // An X key grab matches the modifier state exactly, lock bits included, so one chord has to work
  // under four states: no lock, Caps Lock, Num Lock and both.
  const std::vector<std::vector<std::string>> locks{{}, {"Caps_Lock"}, {"Num_Lock"}, {"Caps_Lock", "Num_Lock"}};
  for (const auto& on : locks) {
    // A tap toggles the lock, and the second loop below toggles it back. Without that, Caps Lock
    // from round two and Num Lock from round three would still be on in round four, whose taps
    // would then switch both off.
    for (const auto& lock : on) client.tap(lock);
    // The first new event lands at this index: with 2 entries so far, the wait ends at 4 and entry
    // 2 must be the press.
    std::size_t before = presses.seen.size();
    client.press({"Alt_L", "Shift_L", "s"});
    EXPECT_TRUE(pump_until([&] { return presses.seen.size() >= before + 2; })) << on.size() << " locks";
    EXPECT_EQ(presses.seen.at(before), (std::pair<std::string, KeyState>{"area", KeyState::Pressed}));
    for (const auto& lock : on) client.tap(lock);
  }
}

TEST_F(X11HotkeysTest, ChordHeldByAnotherProgramIsRefusedAndNothingStaysGrabbed) {
  // The other program holds the chord only with Caps Lock on.
  XClient other;
  // One variant held elsewhere is enough to make the whole registration fail, even though the
  // server would grant the others.
  ASSERT_TRUE(other.grab("s", Mod1Mask | ShiftMask | LockMask));
  EXPECT_FALSE(hotkeys->register_chord(chord("Alt+Shift+KeyS"), {}, presses.recorder("area")));

  XClient third;
  EXPECT_TRUE(third.grab("s", Mod1Mask | ShiftMask)) << "the variants that were granted must be given back";
  // The bit for Num Lock is looked up because the server's modifier map assigns it, whereas Caps
  // Lock has the fixed LockMask.
  EXPECT_TRUE(third.grab("s", Mod1Mask | ShiftMask | third.num_lock_mask()));
}

TEST_F(X11HotkeysTest, AChordIsHeldOnceAndUnregisteringGivesItBack) {
  ASSERT_TRUE(hotkeys->register_chord(chord("Alt+Shift+KeyS"), {}, presses.recorder("area")));
  EXPECT_FALSE(hotkeys->register_chord(chord("Alt+Shift+KeyS"), {}, presses.recorder("again")));
  // The same chord in another spelling is still the same chord, so it is refused as well.
  EXPECT_FALSE(hotkeys->register_chord(chord("Shift+Alt+KeyS"), {}, presses.recorder("again")));
  ASSERT_TRUE(hotkeys->register_chord(chord("Alt+KeyS"), {}, presses.recorder("alt-s")));

  // Only exactly the registered modifiers fire.
  client.press({"Alt_L", "s"});
  // The sentinel comes after the chord under test, so the absence of "area" below is final and not
  // just early.
  press_sentinel_and_wait();
  EXPECT_TRUE(presses.has("alt-s", KeyState::Pressed));
  EXPECT_FALSE(presses.has("area", KeyState::Pressed));

  hotkeys->unregister_chord(chord("Alt+Shift+KeyS"));
  XClient other;
  EXPECT_TRUE(other.grab("s", Mod1Mask | ShiftMask));
  client.press({"Alt_L", "Shift_L", "s"});
  press_sentinel_and_wait();
  EXPECT_FALSE(presses.has("area", KeyState::Pressed));
}

TEST_F(X11HotkeysTest, UnregisterAllReleasesEveryGrab) {
  // Each text is paired with the keysym and modifier mask that another client needs to grab the
  // same key: Alt is Mod1Mask and Super is Mod4Mask.
  const std::vector<std::pair<std::string, std::pair<std::string, unsigned>>> chords{
      {"Alt+Shift+KeyF", {"f", Mod1Mask | ShiftMask}},
      {"PrintScreen", {"Print", 0}},
      {"Super+Digit5", {"5", Mod4Mask}},
  };
  for (const auto& [text, key] : chords) ASSERT_TRUE(hotkeys->register_chord(chord(text), {}, presses.recorder(text)));
  hotkeys->unregister_all();
  XClient other;
  for (const auto& [text, key] : chords) {
    EXPECT_TRUE(other.grab(key.first, key.second)) << text;
    // The Caps Lock variant is a grab of its own on the server, so it has to be released as well.
    EXPECT_TRUE(other.grab(key.first, key.second | LockMask)) << text;
  }
}

// A window opened by the press (the selection window) takes the keyboard while
// the chord is still down, and keeps it past the release.
TEST_F(X11HotkeysTest, AHeldChordLeavesTheKeyboardFreeAndItsReleaseIsStillSeen) {
  ASSERT_TRUE(hotkeys->register_chord(chord("Alt+Shift+KeyS"), {}, presses.recorder("area")));
  const std::vector<std::string> keys{"Alt_L", "Shift_L", "s"};
  auto count = [&](KeyState state) {
    return std::ranges::count(presses.seen, std::pair<std::string, KeyState>{"area", state});
  };

  client.hold(keys);
  // The press must have been handled before the window asks for the keyboard, since a key grab
  // turns into a grab of the whole keyboard while its key is down.
  ASSERT_TRUE(pump_until([&] { return count(KeyState::Pressed) == 1; }));
  XClient window;
  EXPECT_TRUE(window.grab_keyboard()) << "the chord's grab still holds the keyboard";
  // The keys go up while another client holds the keyboard, so the release has to be noticed
  // although the key events now belong to that client.
  client.let_go(keys);
  EXPECT_TRUE(pump_until([&] { return count(KeyState::Released) == 1; }));
  window.ungrab_keyboard();

  // The release was taken for one: the next press is a press, not a repeat.
  client.press(keys);
  EXPECT_TRUE(pump_until([&] { return count(KeyState::Released) == 2; }));
  EXPECT_EQ(count(KeyState::Pressed), 2);
  EXPECT_EQ(presses.seen.back(), (std::pair<std::string, KeyState>{"area", KeyState::Released}));
}

// Needs no fixture, as no hotkeys object comes into being. The error has to name the display that
// was tried.
TEST(X11HotkeysOpen, UnknownDisplayIsAnError) {
  const std::string nowhere = zarn::test::unused_display();
  ASSERT_FALSE(nowhere.empty()) << "every display number is taken";
  auto opened = open_x11_hotkeys(nowhere);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find(nowhere), std::string::npos);
}

}  // namespace
}  // namespace zarn::platform

namespace zarn::platform {
namespace {

TEST_F(X11HotkeysTest, AChangedKeyboardLayoutMovesTheGrabsAlong) {
  ASSERT_TRUE(hotkeys->register_chord(chord("Control+Alt+KeyJ"), {}, presses.recorder("j")));
  Display* d = client.display();
  // Looked up before the swap: from here on the two codes stand for physical keys, whatever they
  // type.
  const KeyCode j = XKeysymToKeycode(d, XK_j), k = XKeysymToKeycode(d, XK_k);
  client.swap_keys("j", "k");
  // The server tells every client of the new mapping; the hotkeys regrab on it.
  press_sentinel_and_wait();

  const KeyCode control = XKeysymToKeycode(d, XK_Control_L), alt = XKeysymToKeycode(d, XK_Alt_L);
  // Sends key codes directly, because client.press looks keys up by keysym and would follow the
  // changed mapping instead of staying on one physical key.
  auto press_codes = [&](KeyCode key) {
    for (KeyCode c : {control, alt, key}) XTestFakeKeyEvent(d, c, True, CurrentTime);
    for (KeyCode c : {key, alt, control}) XTestFakeKeyEvent(d, c, False, CurrentTime);
    XSync(d, False);
  };
  press_codes(j);  // types k now
  press_sentinel_and_wait();
  EXPECT_FALSE(presses.has("j", KeyState::Pressed));
  press_codes(k);  // types j now
  EXPECT_TRUE(pump_until([&] { return presses.has("j", KeyState::Pressed); }));
  // The tests of this executable share one server, so the mapping is put back. The order of the
  // names does not matter, as both keys trade places either way.
  client.swap_keys("k", "j");
}

}  // namespace
}  // namespace zarn::platform
