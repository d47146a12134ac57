/*
 * Checks the three forms of a shortcut and the ways between them: the key code a page reports, the
 * stored text such as "Alt+Shift+KeyS", and the label shown to people. Chords become stored text
 * or a refusal, and stored text is read back with a fallback to the default. The last two tests
 * store shortcuts in a real state file, with conflicts between actions and with a save that fails.
 */
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/pressed.h"
#include "core/shortcuts.h"
#include "temp_folder.h"

using namespace zarn;

// A code without a label is one that cannot be used in a shortcut.
TEST(Shortcuts, KeyLabels) {
  // Codes are matched exactly and by case. "Keys" has the right length but a small letter, and
  // "F07" and "F+7" would both pass for F7 if the number were parsed leniently, so the function
  // keys are held to plain 1 to 24.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"KeyS", "S"},
      {"Keys", std::nullopt},
      {"KeyAB", std::nullopt},
      {"Key", std::nullopt},
      {"Digit5", "5"},
      {"Digit", std::nullopt},
      {"Digit55", std::nullopt},
      {"Numpad5", std::nullopt},
      {"F1", "F1"},
      {"F24", "F24"},
      {"F25", std::nullopt},
      {"F0", std::nullopt},
      {"F07", std::nullopt},
      {"F+7", std::nullopt},
      {"F", std::nullopt},
      {"Space", "Space"},
      {"Minus", "-"},
      {"Backslash", "\\"},
      {"Backquote", "`"},
      {"Equal", "="},
      {"Comma", ","},
      {"Period", "."},
      {"Slash", "/"},
      {"Semicolon", ";"},
      {"Quote", "'"},
      {"BracketLeft", "["},
      {"BracketRight", "]"},
      {"ArrowUp", "\u2191"},
      {"ArrowDown", "\u2193"},
      {"ArrowLeft", "\u2190"},
      {"ArrowRight", "\u2192"},
      {"Home", "Home"},
      {"End", "End"},
      {"PageUp", "Page Up"},
      {"PageDown", "Page Down"},
      {"Insert", "Insert"},
      {"Delete", "Delete"},
      {"pageup", std::nullopt},
      {"Arrowup", std::nullopt},
      {"Backspace", std::nullopt},
      {"PrintScreen", "Print Screen"},
      {"Enter", std::nullopt},
      {"Tab", std::nullopt},
      {"Escape", std::nullopt},
      {"IntlBackslash", std::nullopt},
  };
  for (const auto& [code, label] : cases) EXPECT_EQ(key_label(code), label) << code;
  EXPECT_TRUE(is_function_key("F7"));
  EXPECT_FALSE(is_function_key("F07"));
}

// The label has its own order of modifiers, Ctrl, Alt, Shift, Win, whatever the order in the
// stored text: "Shift+Alt+KeyS" becomes "Alt+Shift+S".
TEST(Shortcuts, Labels) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Alt+Shift+KeyS", "Alt+Shift+S"},
      {"Control+Alt+Digit1", "Ctrl+Alt+1"},
      {"Super+F5", "Win+F5"},
      {"PrintScreen", "Print Screen"},
      {"Control+ArrowUp", "Ctrl+\u2191"},
      {"Shift+Alt+KeyS", "Alt+Shift+S"},
      {"Super+Shift+Alt+Control+ArrowUp", "Ctrl+Alt+Shift+Win+\u2191"},
  };
  for (const auto& [shortcut, label] : cases) EXPECT_EQ(shortcut_label(shortcut), label) << shortcut;
}

// Reads a stored value the way the program does at start: the shortcut in force, and whether the
// user picked it.
TEST(Shortcuts, EffectiveAndChosen) {
  struct Case {
    // Nothing stored means the default of the action.
    std::optional<std::string> stored;
    std::string effective;
    bool chosen;
  };
  // Text that is no valid shortcut falls back to the default and does not count as chosen;
  // "Ctrl+KeyS" is such a case, as the stored name is "Control". Valid text is kept as written,
  // even with a repeated modifier. The comparison with the default goes by spelling:
  // "Shift+Alt+KeyS" counts as chosen though it is the same chord, while "Alt+Shift+KeyS" does
  // not.
  const std::vector<Case> cases{
      {std::nullopt, "Alt+Shift+KeyS", false},
      {"Shift+Alt+KeyS", "Shift+Alt+KeyS", true},
      {"Control+KeyQ", "Control+KeyQ", true},
      {"Alt+Alt+KeyQ", "Alt+Alt+KeyQ", true},
      {"F9", "F9", true},
      {"Ctrl+KeyS", "Alt+Shift+KeyS", false},
      {"", "Alt+Shift+KeyS", false},
      {"Alt+", "Alt+Shift+KeyS", false},
      {"Alt+Shift+Numpad1", "Alt+Shift+KeyS", false},
      {"+KeyS", "Alt+Shift+KeyS", false},
      {"Alt+Shift+KeyS", "Alt+Shift+KeyS", false},
  };
  for (const auto& c : cases) {
    Store store;
    store.area_shortcut = c.stored;
    EXPECT_EQ(effective_shortcut(store, Action::Area), c.effective) << c.stored.value_or("(none)");
    EXPECT_EQ(is_chosen(store, Action::Area), c.chosen) << c.stored.value_or("(none)");
  }
  Store defaults;
  EXPECT_EQ(effective_shortcut(defaults, Action::Full), "Alt+Shift+KeyF");
  EXPECT_EQ(effective_shortcut(defaults, Action::Video), "Alt+Shift+KeyV");
  EXPECT_EQ(effective_shortcut(defaults, Action::Annotate), "Alt+Shift+KeyA");
}

// Turns a pressed chord into stored text or into the sentence that explains the refusal.
TEST(Shortcuts, ChordRules) {
  struct Case {
    Pressed pressed;
    std::expected<std::string, std::string> result;
  };
  // Function keys and Print Screen may stand alone because they type nothing. A letter needs Ctrl,
  // Alt or Super, and Shift is not enough, since Shift+A is ordinary typing. An unusable key is
  // reported as such even with Ctrl held, as with F25. The modifiers come out as Control, Alt,
  // Shift, Super.
  const std::vector<Case> cases{
      {{.code = "F24"}, "F24"},
      {{.shift = true, .code = "F24"}, "Shift+F24"},
      {{.ctrl = true, .code = "F25"}, std::unexpected("That key cannot be used in a shortcut.")},
      {{.code = "F07"}, std::unexpected("That key cannot be used in a shortcut.")},
      {{.code = "Tab"}, std::unexpected("That key cannot be used in a shortcut.")},
      {{.ctrl = true, .alt = true, .shift = true, .meta = true, .code = "ArrowUp"}, "Control+Alt+Shift+Super+ArrowUp"},
      {{.shift = true, .code = "KeyA"},
       std::unexpected("Hold Ctrl or Alt while pressing the key, so the shortcut cannot go off while you type.")},
      {{.code = "KeyA"},
       std::unexpected("Hold Ctrl or Alt while pressing the key, so the shortcut cannot go off while you type.")},
      {{.meta = true, .code = "KeyA"}, "Super+KeyA"},
      {{.code = "PrintScreen"}, "PrintScreen"},
      {{.shift = true, .code = "PrintScreen"}, "Shift+PrintScreen"},
      {{.ctrl = true, .shift = true, .code = "KeyS"}, "Control+Shift+KeyS"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortcut_from_chord(c.pressed), c.result) << c.pressed.code;
  // Takes one chord all the way, from the key press through the stored "Super+KeyA" to the label.
  EXPECT_EQ(shortcut_label(*shortcut_from_chord({.meta = true, .code = "KeyA"})), "Win+A");
}

// Control+Alt+F1..F12 switch terminals and never reach a program; their
// neighbours do.
TEST(Shortcuts, ChordsTheSystemKeepsAreRefused) {
  const std::expected<std::string, std::string> kept =
      std::unexpected("The system keeps that shortcut for switching screens.");
  struct Case {
    Pressed pressed;
    std::expected<std::string, std::string> result;
  };
  // Walks around the edges of the rule. F13 lies just past the range, and holding only one of Ctrl
  // and Alt is not enough to be refused. Adding Shift makes the chord usable again, but adding
  // Super does not.
  const std::vector<Case> cases{
      {{.ctrl = true, .alt = true, .code = "F1"}, kept},
      {{.ctrl = true, .alt = true, .code = "F7"}, kept},
      {{.ctrl = true, .alt = true, .code = "F12"}, kept},
      {{.ctrl = true, .alt = true, .meta = true, .code = "F2"}, kept},
      {{.ctrl = true, .alt = true, .code = "F13"}, "Control+Alt+F13"},
      {{.ctrl = true, .alt = true, .shift = true, .code = "F1"}, "Control+Alt+Shift+F1"},
      {{.ctrl = true, .shift = true, .code = "F1"}, "Control+Shift+F1"},
      {{.alt = true, .code = "F1"}, "Alt+F1"},
      {{.ctrl = true, .code = "F12"}, "Control+F12"},
      {{.code = "F1"}, "F1"},
      {{.ctrl = true, .alt = true, .code = "KeyF"}, "Control+Alt+KeyF"},
      {{.ctrl = true, .alt = true, .code = "Digit1"}, "Control+Alt+Digit1"},
  };
  for (const auto& c : cases) {
    auto result = shortcut_from_chord(c.pressed);
    EXPECT_EQ(result, c.result) << c.pressed.code << " ctrl " << c.pressed.ctrl << " alt " << c.pressed.alt << " shift "
                                << c.pressed.shift << " super " << c.pressed.meta;
    // Stored in a state file of old, the same chords are kept by the system.
    std::string written = (c.pressed.ctrl ? "Control+" : std::string()) + (c.pressed.alt ? "Alt+" : "") +
                          (c.pressed.shift ? "Shift+" : "") + (c.pressed.meta ? "Super+" : "") + c.pressed.code;
    // Every refusal in this table is the system's, so a chord without a result must be exactly one
    // that is kept. A new row refused for another reason would break this equation.
    EXPECT_EQ(is_kept_by_system(written), !c.result.has_value()) << written;
  }
  // The loop writes Control before Alt, so the reverse order needs a check of its own.
  EXPECT_TRUE(is_kept_by_system("Alt+Control+F3")) << "in any order";
}

// Moves shortcuts between actions step by step; each step relies on what the steps before it
// stored.
TEST(Shortcuts, StoringChecksTheOtherActionsAndSaves) {
  TempFolder folder;
  Store initial;
  initial.path = folder.path() / "state.json";
  AppState state(std::move(initial));

  // Alt+Shift+KeyF is the default of the full capture. Nothing has been stored for it, so this
  // shows that defaults in force count as taken.
  EXPECT_EQ(store_shortcut(state, Action::Area, "Alt+Shift+KeyF"),
            std::unexpected(std::string("That shortcut is already used for another capture.")));
  EXPECT_FALSE(state.store.area_shortcut.has_value());
  EXPECT_FALSE(std::filesystem::exists(state.store.path)) << "a refusal stores nothing";

  // Moving the full capture to another chord frees its default, which the area capture can then
  // take.
  ASSERT_TRUE(store_shortcut(state, Action::Full, "Control+KeyF"));
  ASSERT_TRUE(store_shortcut(state, Action::Area, "Alt+Shift+KeyF"));
  EXPECT_EQ(load_store(state.store.path).area_shortcut, "Alt+Shift+KeyF");

  // Storing an action's own shortcut again is no conflict.
  EXPECT_TRUE(store_shortcut(state, Action::Area, "Alt+Shift+KeyF"));

  // The default is stored as null.
  ASSERT_TRUE(store_shortcut(state, Action::Annotate, "Alt+Shift+KeyA"));
  // An empty value keeps the action on its default and, as in the table above, not chosen.
  EXPECT_FALSE(state.store.annotate_shortcut.has_value());

  // Resetting checks the default against the others too.
  ASSERT_TRUE(store_shortcut(state, Action::Full, "Alt+Shift+KeyS"));
  // The full capture now holds the area's default, so going back to it is refused until the next
  // step moves the full capture away.
  EXPECT_EQ(store_shortcut(state, Action::Area, std::nullopt),
            std::unexpected(std::string("That shortcut is already used for another capture.")));
  ASSERT_TRUE(store_shortcut(state, Action::Full, "Control+KeyF"));
  EXPECT_TRUE(store_shortcut(state, Action::Area, std::nullopt));
  EXPECT_FALSE(state.store.area_shortcut.has_value());
}

// A new shortcut works for the running program even if it cannot be written, and the caller still
// learns of the failure.
TEST(Shortcuts, AFailedSaveKeepsTheNewShortcutInForce) {
  TempFolder folder;
  Store initial;
  initial.path = folder.path() / "state.json";
  // The file has to exist before its permissions can be taken away.
  ASSERT_TRUE(save_store(initial));
  std::filesystem::permissions(initial.path, std::filesystem::perms::owner_read);
  AppState state(std::move(initial));
  auto stored = store_shortcut(state, Action::Video, "Control+KeyV");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "Permission denied");
  // Read from the state in memory, which is ahead of the file after the failed save.
  EXPECT_EQ(effective_shortcut(state.store, Action::Video), "Control+KeyV");
}
