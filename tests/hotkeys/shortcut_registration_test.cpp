/*
 * Runs shortcut registration against an X server, with other clients on it competing for the same
 * keys. A test builds a Program with the stored shortcuts it needs, calls start() for the first
 * registration pass, then drives the app through its commands. Outcomes are read from the
 * registration flags, the tray accelerators and the JSON view. Simulated keys leave through the
 * Program's own X client, come back through the hotkeys and end as entries in its list of pressed
 * actions. A rival grab that start() should run into has to be taken before it.
 */
#include "core/shortcut_registration.h"

// gtest before Xlib, whose macros (None, Bool) break its templates.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/pressed.h"
#include "core/view.h"
#include "platform/linux/hotkeys/desktop_bound_hotkeys.h"
#include "platform/linux/hotkeys/x11_hotkeys.h"
#include "x_desktop.h"

#include <X11/Xlib.h>

namespace zarn {
namespace {

using nlohmann::json;
using test::pump_until;
using test::XClient;

// Keeps the last accelerator it was given, so a test can read what the tray would show. No value
// means that no key is shown, either because none was set or because it was cleared.
struct FakeTrayItem : platform::TrayItem {
  bool set_accelerator(const std::string& shortcut) override {
    accelerator = shortcut;
    return true;
  }
  void clear_accelerator() override { accelerator.reset(); }
  std::optional<std::string> accelerator;
};

// Counts how often the app announces a changed state. Other events and the payload are ignored, so
// an exact count tells whether a command pushed the view once, or not at all.
struct ViewCounter : platform::EventSink {
  void emit(std::string_view event, std::string) override {
    if (event == state_changed_event) ++views;
  }
  int views = 0;
};

using Shortcuts = std::array<std::optional<std::string>, 4>;
using Flags = std::array<bool, 4>;
using Accelerators = std::array<std::optional<std::string>, 4>;

enum class Keys { X11, DesktopBound };

// The program as start-up leaves it: real X11 hotkeys (or a desktop's that
// binds keys itself), the shortcut commands, tray items, and presses recorded
// instead of captures started.
class Program {
 public:
  // Opens the hotkeys and wires up the app, but registers only the commands; no chord is taken
  // until start(). The entries of shortcuts stand for area, full, video and annotate in that
  // order, and an empty one means the default: {nullopt, "Control+Alt+F2", nullopt, nullopt}
  // changes only the full capture.
  explicit Program(const Shortcuts& shortcuts = {}, Keys keys = Keys::X11) {
    // The random suffix keeps the state file of one Program apart from that of another, so saved
    // shortcuts do not leak between tests or parallel runs.
    folder_ = std::filesystem::temp_directory_path() / ("zarn-hotkeys-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder_);
    Store store;
    store.path = folder_ / "state.json";
    for (Action action : all_actions) store.shortcut(action) = shortcuts[index_of(action)];
    if (keys == Keys::X11) {
      auto opened = platform::open_x11_hotkeys();
      // ASSERT macros return from the function and so cannot be used in a constructor; an
      // exception makes gtest report the test as failed instead.
      if (!opened) throw std::runtime_error(opened.error());
      hotkeys_ = std::move(*opened);
    } else {
      hotkeys_ = platform::make_desktop_bound_hotkeys();
    }
    Services services;
    services.events = &sink;
    services.hotkeys = hotkeys_.get();
    app = std::make_unique<App>(std::move(store), services, Config{});
    TrayCaptureItems items;
    // The same object goes to the app and into tray, so what a registration pass sets on the app's
    // item can be read back here.
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = tray[i] = std::make_shared<FakeTrayItem>();
    app->state.tray_capture_items = items;
    register_shortcut_commands(table, *app, on_press());
  }
  ~Program() {
    // The app holds only a plain pointer to the hotkeys. As hotkeys_ is declared after app it is
    // destroyed first, so the chords have to be given back here, while both still exist.
    unregister_shortcuts(*app);
    // With an error code remove_all reports failure without throwing filesystem errors out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The callback holds this, so it is valid only while the Program lives at the same address. The
  // commands get one as well as start(), since a command can register the chords again.
  ShortcutPressed on_press() {
    return [this](Action action) { pressed.push_back(action); };
  }
  void start() { register_shortcuts(*app, on_press()); }

  CommandResult call(const std::string& name, json arguments = json::object()) {
    return table.call(name, CommandInput{std::move(arguments)});
  }

  // Copies the result of the last registration pass in action order. It does not ask the X server,
  // so the flags can stay true while the chords are released in change mode.
  Flags flags() const {
    Flags f;
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = app->state.registered_ok[i];
    return f;
  }
  Accelerators accelerators() const {
    Accelerators a;
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = tray[i]->accelerator;
    return a;
  }
  // No value means that the action has no chord of its own and uses the default.
  std::optional<std::string> stored(Action action) {
    std::lock_guard lock(app->state.store_mutex);
    return app->state.store.shortcut(action);
  }

  // Presses a chord of the test's own after whatever was pressed before and
  // waits for it: every earlier press that reached the program has then been handled.
  void settle() {
    auto chord = hotkeys_->parse("Control+Super+F11");
    bool arrived = false;
    // Waits for the release rather than the press, so the whole chord is over before the next keys
    // are sent. The lambda refers to the local flag and must not outlive this function.
    ASSERT_TRUE(hotkeys_->register_chord(*chord, {}, [&](platform::KeyState state) {
      if (state == platform::KeyState::Released) arrived = true;
    }));
    keyboard.press({"Control_L", "Super_L", "F11"});
    bool settled = pump_until([&] { return arrived; });
    // Comes before the assertion on settled: if the wait timed out, an early return would leave a
    // registered callback pointing at a local that is gone.
    hotkeys_->unregister_chord(*chord);
    ASSERT_TRUE(settled);
  }
  // The actions started by pressing these keys.
  std::vector<Action> press(const std::vector<std::string>& keys) {
    // Drops what earlier calls recorded, so the result holds only the actions started by these
    // keys.
    pressed.clear();
    keyboard.press(keys);
    // A failed assertion inside settle() leaves only settle(). The test is then already marked as
    // failed, but press() still returns whatever has been recorded.
    settle();
    return pressed;
  }

  ViewCounter sink;
  std::unique_ptr<App> app;
  std::array<std::shared_ptr<FakeTrayItem>, 4> tray;
  CommandTable table;
  std::vector<Action> pressed;
  XClient keyboard;

 private:
  std::filesystem::path folder_;
  std::unique_ptr<platform::Hotkeys> hotkeys_;
};

// These are X keysym names, for simulating the keys, while stored chords name the key by its code:
// "s" here belongs to "KeyS" there. The key that completes the chord comes last.
const std::vector<std::string> area_keys{"Alt_L", "Shift_L", "s"};
const std::vector<std::string> full_keys{"Alt_L", "Shift_L", "f"};
// Indexed like the flags: area, full, video, annotate. Tests copy this and change the one entry
// they expect to differ.
const Accelerators default_accelerators{"Alt+Shift+KeyS", "Alt+Shift+KeyF", "Alt+Shift+KeyV", "Alt+Shift+KeyA"};

json set_args(const std::string& action, json pressed) { return {{"action", action}, {"pressed", std::move(pressed)}}; }

// X lets one client at a time grab a given key and modifier combination, so the area chord taken
// by the other client is refused to the program. Print is a separate grab: it still starts an area
// capture although the area flag is false.
TEST(ShortcutRegistration, ChordHeldByAnotherProgramFailsOnlyItsAction) {
  XClient other;
  ASSERT_TRUE(other.grab("s", Mod1Mask | ShiftMask));
  Program program;
  program.start();

  EXPECT_EQ(program.flags(), (Flags{false, true, true, true}));
  EXPECT_TRUE(program.app->state.print_screen_ok);
  Accelerators expected = default_accelerators;
  expected[0].reset();
  EXPECT_EQ(program.accelerators(), expected);
  EXPECT_NE(view_json(program.app->state).find("\"areaShortcutOk\":false"), std::string::npos);

  EXPECT_EQ(program.press(area_keys), std::vector<Action>{});
  EXPECT_EQ(program.press(full_keys), std::vector<Action>{Action::Full});
  EXPECT_EQ(program.press({"Alt_L", "Shift_L", "v"}), std::vector<Action>{Action::Video});
  EXPECT_EQ(program.press({"Alt_L", "Shift_L", "a"}), std::vector<Action>{Action::Annotate});
  EXPECT_EQ(program.press({"Print"}), std::vector<Action>{Action::Area});
  EXPECT_EQ(program.sink.views, 0) << "the registration pass leaves the view to its callers";
}

// A state file written before such chords were refused may name one the server
// grants but never delivers; it shows as not registered.
TEST(ShortcutRegistration, WhereTheDesktopBindsKeysItselfNoShortcutIsTakenAndTheViewSaysSo) {
  // Both kinds run through the same checks with opposite expectations. When the desktop binds the
  // keys, all four flags and printScreenOk are false and the tray items stay empty; with X11 all
  // of them are set.
  for (const Keys keys : {Keys::X11, Keys::DesktopBound}) {
    Program program({}, keys);
    program.start();
    const bool bound = keys == Keys::DesktopBound;
    const json view = json::parse(view_json(program.app->state));
    EXPECT_EQ(view["shortcutsBoundByDesktop"], bound);
    EXPECT_EQ(view["printScreenOk"], !bound);
    EXPECT_EQ(program.flags(), (Flags{!bound, !bound, !bound, !bound}));
    // the menu shows no key that would do nothing
    EXPECT_EQ(program.accelerators(), bound ? Accelerators{} : default_accelerators);
  }
}

// The chord is stored for the full capture only, so just the second flag and tray item are
// cleared. The grab at the end could not succeed if the program held the combination, which shows
// that it was refused without being taken.
TEST(ShortcutRegistration, AStoredChordTheSystemKeepsShowsAsNotRegistered) {
  Program program({std::nullopt, "Control+Alt+F2", std::nullopt, std::nullopt});
  program.start();
  EXPECT_EQ(program.flags(), (Flags{true, false, true, true}));
  Accelerators expected = default_accelerators;
  expected[1].reset();
  EXPECT_EQ(program.accelerators(), expected);
  EXPECT_NE(view_json(program.app->state).find("\"fullShortcutOk\":false"), std::string::npos);
  XClient other;
  EXPECT_TRUE(other.grab("F2", ControlMask | Mod1Mask)) << "nothing was grabbed for it";
}

// As after a fresh start, the flags, the tray and the view say what holds
// under the new layout: here another program holds Alt+Shift on the key that
// types s once the layout changes, and then the layout changes back. A change
// that moves no shortcut's key leaves the registrations alone.
TEST(ShortcutRegistration, ALayoutChangeRegistersAnewAndTellsTheView) {
  Program program;
  program.start();
  // Called after start(), so there are registrations in place for a layout change to redo.
  follow_key_bindings(*program.app, program.on_press());
  XClient other;
  // An X grab is tied to the physical key, not to the letter it types. This one sits on the key
  // typing d and stays there when s and d are swapped, which puts it in the way of Alt+Shift+s.
  ASSERT_TRUE(other.grab("d", Mod1Mask | ShiftMask));

  // Keys no shortcut uses, as tools that type text remap them: nothing is redone.
  other.swap_keys("q", "w");
  // The change reaches the program as an event, so a count of zero right after the swap would
  // prove little. Settling first lets the program handle what came before.
  program.settle();
  EXPECT_EQ(program.sink.views, 0);
  EXPECT_EQ(program.press(area_keys), std::vector<Action>{Action::Area});
  other.swap_keys("w", "q");

  other.swap_keys("s", "d");
  ASSERT_TRUE(pump_until([&] { return !program.flags()[0]; }));
  EXPECT_EQ(program.flags(), (Flags{false, true, true, true}));
  Accelerators expected = default_accelerators;
  expected[0].reset();
  EXPECT_EQ(program.accelerators(), expected);
  // The number of pushes for one layout change is left open; the check after swapping back only
  // needs the count to have grown beyond this.
  const int views = program.sink.views;
  EXPECT_GE(views, 1);
  EXPECT_EQ(program.press(full_keys), std::vector<Action>{Action::Full});

  other.swap_keys("d", "s");
  ASSERT_TRUE(pump_until([&] { return program.flags()[0]; }));
  EXPECT_EQ(program.flags(), (Flags{true, true, true, true}));
  EXPECT_EQ(program.accelerators(), default_accelerators);
  EXPECT_GT(program.sink.views, views);
}

TEST(ShortcutRegistration, PrintScreenRules) {
  // One row of the table. The flags tell whether each action got its own chord, while
  // print_screen_ok is about the bare Print key. An empty action list in presses means that those
  // keys must start nothing.
  struct Case {
    std::string name;
    Shortcuts shortcuts;
    bool print_held_elsewhere;
    Flags flags;
    bool print_screen_ok;
    std::vector<std::pair<std::vector<std::string>, std::vector<Action>>> presses;
  };
  // The two results can differ. With no stored chords and Print held elsewhere, all four flags
  // stay true and only print_screen_ok is false. When video and annotate both ask for the bare
  // key, video comes first and gets it, so annotate's flag is false while print_screen_ok is true.
  const std::vector<Case> cases{
      {"bare key captures an area", {}, false, {true, true, true, true}, true, {{{"Print"}, {Action::Area}}}},
      {"an action given the bare key takes it",
       {std::nullopt, "PrintScreen", std::nullopt, std::nullopt},
       false,
       {true, true, true, true},
       true,
       {{{"Print"}, {Action::Full}}, {full_keys, {}}}},
      {"the first action with the bare key wins",
       {std::nullopt, std::nullopt, "PrintScreen", "PrintScreen"},
       false,
       {true, true, true, false},
       true,
       {{{"Print"}, {Action::Video}}}},
      {"a chord with the key leaves the bare key to area",
       {std::nullopt, "Shift+PrintScreen", std::nullopt, std::nullopt},
       false,
       {true, true, true, true},
       true,
       {{{"Print"}, {Action::Area}}, {{"Shift_L", "Print"}, {Action::Full}}}},
      {"bare key held elsewhere", {}, true, {true, true, true, true}, false, {{{"Print"}, {}}}},
      {"action's bare key held elsewhere",
       {std::nullopt, "PrintScreen", std::nullopt, std::nullopt},
       true,
       {true, false, true, true},
       false,
       {{{"Print"}, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XClient other;
    if (c.print_held_elsewhere) {
      ASSERT_TRUE(other.grab("Print", 0));
    }
    Program program(c.shortcuts);
    program.start();
    EXPECT_EQ(program.flags(), c.flags);
    EXPECT_EQ(program.app->state.print_screen_ok, c.print_screen_ok);
    for (std::size_t i = 0; i < 4; ++i) {
      // Each tray item should show the stored chord, or else the default, but only if it was
      // registered. For a full capture on "PrintScreen" item 1 expects "PrintScreen" and item 0
      // "Alt+Shift+KeyS"; a false flag expects no key.
      std::string effective = c.shortcuts[i].value_or(*default_accelerators[i]);
      EXPECT_EQ(program.tray[i]->accelerator, c.flags[i] ? std::optional(effective) : std::nullopt) << i;
    }
    for (const auto& [keys, actions] : c.presses) EXPECT_EQ(program.press(keys), actions) << keys.back();
  }
}

TEST(ShortcutRegistration, ChangeModeReleasesEveryGrabUntilItEnds) {
  Program program;
  program.start();
  ASSERT_EQ(program.press(area_keys), std::vector<Action>{Action::Area});

  // Begun twice on purpose: the second call has to succeed as well and leave the mode on, and a
  // single end must be enough to leave it.
  ASSERT_TRUE(program.call("begin_shortcut_change"));
  ASSERT_TRUE(program.call("begin_shortcut_change"));
  EXPECT_TRUE(program.app->state.changing);
  EXPECT_EQ(program.sink.views, 0);
  EXPECT_EQ(program.flags(), (Flags{true, true, true, true})) << "flags keep the last pass";

  // The chord now reaches whatever window has the focus, as the main window's page would.
  XClient page;
  page.open_focused_window();
  EXPECT_EQ(program.press(area_keys), std::vector<Action>{});
  EXPECT_TRUE(page.window_receives("s"));
  EXPECT_EQ(program.press({"Print"}), std::vector<Action>{});
  XClient other;
  // X compares the modifiers of a grab exactly, so a chord with Caps Lock on is a separate
  // combination. Getting it here shows that the program does not hold that variant in change mode
  // either.
  EXPECT_TRUE(other.grab("f", Mod1Mask | ShiftMask | LockMask));
  other.press({});  // keeps the connection's grab request ordered before the release below
  // The rival grab has to go before the mode ends, so that it cannot get in the way when the full
  // capture's chord is registered again.
  XUngrabKey(other.display(), XKeysymToKeycode(other.display(), XStringToKeysym("f")), Mod1Mask | ShiftMask | LockMask,
             DefaultRootWindow(other.display()));
  // Waits until the server has carried out the release. The program grabs over another connection,
  // and the order between two connections is not fixed otherwise.
  XSync(other.display(), False);

  auto ended = program.call("end_shortcut_change");
  ASSERT_TRUE(ended);
  EXPECT_TRUE(std::get<JsonValue>(*ended).is_null());
  EXPECT_FALSE(program.app->state.changing);
  EXPECT_EQ(program.sink.views, 1);
  EXPECT_EQ(program.flags(), (Flags{true, true, true, true}));
  EXPECT_EQ(program.press(area_keys), std::vector<Action>{Action::Area});
  EXPECT_EQ(program.press({"Print"}), std::vector<Action>{Action::Area});
}

TEST(ShortcutRegistration, EndWithoutBeginRegistersNothingAndPushesTheView) {
  Program program;
  program.start();
  ASSERT_TRUE(program.call("end_shortcut_change"));
  EXPECT_EQ(program.sink.views, 1);
  // A second pass over chords still held would be refused and clear the flags.
  EXPECT_EQ(program.flags(), (Flags{true, true, true, true}));
  EXPECT_TRUE(program.app->state.print_screen_ok);
  EXPECT_EQ(program.press(full_keys), std::vector<Action>{Action::Full});
}

TEST(ShortcutRegistration, SetShortcutRefusalsInOrder) {
  const json ctrl_alt_k{{"ctrl", true}, {"alt", true}, {"code", "KeyK"}};
  struct Case {
    std::string name;
    json arguments;
    std::vector<std::pair<std::string, unsigned>> held_elsewhere;
    std::string error;
  };
  // Some rows break two rules, and the message shows which is checked first. Alt+Shift+KeyV for
  // area is both held by the other client and video's default, and the answer names the other app.
  // Tab without a modifier gets the message about the key, not the one about holding Ctrl or Alt.
  const std::vector<Case> cases{
      {"unknown action",
       set_args("nope", ctrl_alt_k),
       {},
       R"(invalid argument "action" for command "set_shortcut": expected one of area, full, video, annotate)"},
      {"pressed without code",
       set_args("full", {{"ctrl", true}}),
       {},
       R"(invalid argument "pressed" for command "set_shortcut": "code" must be a string)"},
      {"key without label before the modifier rule",
       set_args("full", {{"code", "Tab"}}),
       {},
       "That key cannot be used in a shortcut."},
      {"shift alone",
       set_args("full", {{"shift", true}, {"code", "KeyA"}}),
       {},
       "Hold Ctrl or Alt while pressing the key, so the shortcut cannot go off while you type."},
      {"chord held elsewhere",
       set_args("full", ctrl_alt_k),
       {{"k", ControlMask | Mod1Mask}},
       "Another app is already using that shortcut. Try a different one."},
      {"held elsewhere comes before used by another capture",
       set_args("area", {{"alt", true}, {"shift", true}, {"code", "KeyV"}}),
       {{"v", Mod1Mask | ShiftMask}},
       "Another app is already using that shortcut. Try a different one."},
      {"kept by the system before held elsewhere",
       set_args("full", {{"ctrl", true}, {"alt", true}, {"code", "F3"}}),
       {{"F3", ControlMask | Mod1Mask}},
       "The system keeps that shortcut for switching screens."},
      {"used by another capture",
       set_args("full", {{"alt", true}, {"shift", true}, {"code", "KeyS"}}),
       {},
       "That shortcut is already used for another capture."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.error.empty());
    XClient other;
    for (const auto& [key, mask] : c.held_elsewhere) ASSERT_TRUE(other.grab(key, mask));
    Program program;
    program.start();
    ASSERT_TRUE(program.call("begin_shortcut_change"));

    auto result = program.call("set_shortcut", c.arguments);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(program.app->state.changing) << "the page keeps listening";
    EXPECT_EQ(program.sink.views, 0);
    // The Program started with nothing stored, so a refused chord must leave all four entries
    // empty.
    for (Action action : all_actions) EXPECT_EQ(program.stored(action), std::nullopt);
    // Still in change mode: the probe left nothing grabbed.
    EXPECT_EQ(program.press({"Control_L", "Alt_L", "k"}), std::vector<Action>{});
    EXPECT_EQ(program.press(area_keys), std::vector<Action>{});
  }
}

TEST(ShortcutRegistration, SetShortcutThatCannotBeSavedStaysInForceUnsaved) {
  Program program;
  program.start();
  ASSERT_TRUE(program.call("begin_shortcut_change"));
  {
    std::lock_guard lock(program.app->state.store_mutex);
    // Folders cannot be created under /proc, even by root, so saving fails whoever runs the test.
    program.app->state.store.path = "/proc/zarn-no-such-folder/state.json";
  }
  // Saving a separate store to the same path yields the message to expect, so the test need not
  // spell out the system's wording.
  Store expected_store;
  expected_store.path = "/proc/zarn-no-such-folder/state.json";
  auto save_error = save_store(expected_store);
  ASSERT_FALSE(save_error);

  auto result = program.call("set_shortcut", set_args("full", {{"ctrl", true}, {"alt", true}, {"code", "KeyK"}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), save_error.error());
  EXPECT_EQ(program.stored(Action::Full), "Control+Alt+KeyK");
  EXPECT_TRUE(program.app->state.changing);
  // Ending the mode registers what the store holds in memory. The failed save left
  // Control+Alt+KeyK there, so that chord works for this run although it is not on disk.
  ASSERT_TRUE(program.call("end_shortcut_change"));
  EXPECT_EQ(program.press({"Control_L", "Alt_L", "k"}), std::vector<Action>{Action::Full});
}

TEST(ShortcutRegistration, SetShortcutPutsTheNewChordInForce) {
  // In change mode the old chords are already released when the command runs. Outside it they are
  // still held, and the new pass must nevertheless come out with all flags true.
  for (bool in_change_mode : {true, false}) {
    SCOPED_TRACE(in_change_mode ? "in change mode" : "outside change mode");
    Program program;
    program.start();
    if (in_change_mode) {
      ASSERT_TRUE(program.call("begin_shortcut_change"));
    }

    auto result = program.call("set_shortcut", set_args("full", {{"ctrl", true}, {"alt", true}, {"code", "KeyK"}}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(std::get<JsonValue>(*result).is_null());
    // Success ends change mode by itself, without a call to end_shortcut_change, and pushes the
    // view once.
    EXPECT_FALSE(program.app->state.changing);
    EXPECT_EQ(program.sink.views, 1);
    EXPECT_EQ(program.stored(Action::Full), "Control+Alt+KeyK");
    EXPECT_EQ(program.flags(), (Flags{true, true, true, true}));
    Accelerators expected = default_accelerators;
    expected[1] = "Control+Alt+KeyK";
    EXPECT_EQ(program.accelerators(), expected);
    EXPECT_NE(view_json(program.app->state).find("\"fullShortcutChosen\":true"), std::string::npos);

    EXPECT_EQ(program.press({"Control_L", "Alt_L", "k"}), std::vector<Action>{Action::Full});
    EXPECT_EQ(program.press(full_keys), std::vector<Action>{});
    EXPECT_EQ(program.press(area_keys), std::vector<Action>{Action::Area});
  }
}

TEST(ShortcutRegistration, ResetShortcutOutsideChangeModeRegistersAfresh) {
  Program program({std::nullopt, "Control+Alt+KeyK", std::nullopt, std::nullopt});
  program.start();
  ASSERT_EQ(program.press({"Control_L", "Alt_L", "k"}), std::vector<Action>{Action::Full});

  // Resetting erases the stored chord, so the full capture falls back to Alt+Shift+KeyF and
  // Control+Alt+KeyK starts nothing any more.
  auto result = program.call("reset_shortcut", {{"action", "full"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(program.stored(Action::Full), std::nullopt);
  // Registering over chords still held would have been refused.
  EXPECT_EQ(program.flags(), (Flags{true, true, true, true}));
  EXPECT_TRUE(program.app->state.print_screen_ok);
  EXPECT_EQ(program.accelerators(), default_accelerators);
  EXPECT_EQ(program.sink.views, 1);
  EXPECT_EQ(program.press(full_keys), std::vector<Action>{Action::Full});
  EXPECT_EQ(program.press({"Control_L", "Alt_L", "k"}), std::vector<Action>{});
}

TEST(ShortcutRegistration, ResetRefusedLeavesEverythingAsItWas) {
  // The full capture uses Alt+Shift+KeyS, which is the default for area. Resetting area would give
  // both actions the same chord, so it is refused.
  Program program({"Control+Alt+KeyK", "Alt+Shift+KeyS", std::nullopt, std::nullopt});
  program.start();
  ASSERT_TRUE(program.call("begin_shortcut_change"));

  auto result = program.call("reset_shortcut", {{"action", "area"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "That shortcut is already used for another capture.");
  EXPECT_TRUE(program.app->state.changing);
  EXPECT_EQ(program.stored(Action::Area), "Control+Alt+KeyK");
  EXPECT_EQ(program.sink.views, 0);
  EXPECT_EQ(program.press({"Control_L", "Alt_L", "k"}), std::vector<Action>{});

  // An unknown action has to be told apart from a clash, so only the difference of the messages is
  // checked.
  auto bad = program.call("reset_shortcut", {{"action", "everything"}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error(), "That shortcut is already used for another capture.");
}

// The list is read after a later chord has been pressed and released, so a capture started by the
// release would already show up as a second Area.
TEST(ShortcutRegistration, OnlyThePressStartsACapture) {
  Program program;
  program.start();
  // Press and release of the chord: the release must start nothing more.
  EXPECT_EQ(program.press(area_keys), std::vector<Action>{Action::Area});
}

}  // namespace
}  // namespace zarn
