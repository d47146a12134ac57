// Shortcuts through Debian's real desktop portal front end, with the test
// standing in for the desktop behind it.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "platform/linux/hotkeys/chord_parser.h"
#include "platform/linux/hotkeys/portal_hotkeys.h"
#include "platform/linux/hotkeys/portal_trigger.h"
#include "private_portal.h"
#include "shortcuts_backend.h"

namespace zarn::platform {
namespace {

using hotkeys_test::AskedShortcut;
using hotkeys_test::BackendAnswer;
using hotkeys_test::ShortcutsBackend;

// Runs the default main context on this thread, so GLib callbacks arrive between two checks of
// done(). The condition is tested before the deadline, so one that already holds returns true even
// with a limit of zero. An iteration does not block; when nothing was dispatched it sleeps 2 ms
// and looks again, which also notices changes made by the back end's own thread.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

// The condition never holds, so the whole span is spent. Tests use it before asserting that
// something did not happen, to give a stray request or signal time to show up.
void pump_for(std::chrono::milliseconds span) {
  pump_until([] { return false; }, span);
}

// A folder naming the test's back end as this desktop's only portal.
std::filesystem::path portal_folder() {
  // The process id keeps test processes that run side by side out of each other's folder. Tests
  // within one process reuse the name, which works because TearDown removes the folder each time.
  const auto folder = std::filesystem::temp_directory_path() / ("zarn-portals-" + std::to_string(getpid()));
  hotkeys_test::write_portal_file(folder);
  return folder;
}

class PortalHotkeysTest : public ::testing::Test {
 protected:
  // The order matters: the back end joins the private bus by its address, and the front end has to
  // offer it before the hotkeys are made. A broken set-up thus stops here with the portal's log
  // instead of showing up later as a key that never arrives.
  void SetUp() override {
    ASSERT_TRUE(portal_.ok()) << portal_.log();
    backend_ = std::make_unique<ShortcutsBackend>(portal_.address());
    ASSERT_TRUE(backend_->ready());
    ASSERT_TRUE(test::PrivatePortal::offers("org.freedesktop.portal.GlobalShortcuts", hotkeys_test::backend_name))
        << portal_.log();
    hotkeys_ = make_portal_hotkeys();
    ASSERT_NE(hotkeys_, nullptr);
    // Counting the calls lets a test tell a reported answer from silence.
    hotkeys_->set_bindings_handler([this] { ++answers_; });
  }
  void TearDown() override {
    // Both clients of the private bus go first. portal_ is a member and so is destroyed only after
    // this body, when nothing here uses its bus any more.
    hotkeys_.reset();
    backend_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Dereferenced unchecked, so the text must be a chord that parses.
  Chord chord(const std::string& text) { return *hotkeys_->parse(text); }
  // All recorders append to the one keys_ list, which keeps the order of presses across shortcuts.
  // They capture the fixture and must not be called once it is gone.
  std::function<void(KeyState)> recorder(const std::string& name) {
    return [this, name](KeyState state) { keys_.emplace_back(name, state); };
  }
  // The area, whole-screen and Print Screen chords of one registration pass.
  std::vector<bool> register_pass(const std::string& area = "Alt+Shift+KeyS") {
    // A braced list is evaluated from left to right, so the chords are registered as area, full,
    // print-screen. The expected results and the recorded requests are compared in that order.
    return {
        hotkeys_->register_chord(chord(area), {"area", "Capture an area"}, recorder("area")),
        hotkeys_->register_chord(chord("Control+Alt+Digit1"), {"full", "Capture the whole screen"}, recorder("full")),
        hotkeys_->register_chord(chord("PrintScreen"), {"print-screen", "Capture an area (Print Screen)"},
                                 recorder("print-screen"))};
  }
  // Waits for the count-th request to bind and returns its session, or an empty string when time
  // runs out. Count starts at 1: a count of 2 reads index 1.
  std::string bound_session(std::size_t count) {
    if (!pump_until([&] { return backend_->bindings().size() >= count; })) return {};
    return backend_->bindings()[count - 1].session;
  }

  // Must stay above portal_, whose initializer already takes the folder.
  std::filesystem::path folder_ = portal_folder();
  test::PrivatePortal portal_{{.desktop = "zarntest", .portals_folder = folder_, .pipewire = false, .interface = {}}};
  std::unique_ptr<ShortcutsBackend> backend_;
  std::unique_ptr<Hotkeys> hotkeys_;
  std::vector<std::pair<std::string, KeyState>> keys_;
  int answers_ = 0;
};

// The main context is not pumped by the test until bound_session, so the whole pass and the
// dropped probe come before it. The probe reuses the id "area", so the expected list also shows
// that dropping it leaves the first area chord in place.
TEST_F(PortalHotkeysTest, OnePassIsOneRequestAndTheDesktopsKeysArrive) {
  EXPECT_EQ(register_pass(), (std::vector<bool>{true, true, true}));
  // A chord tried and dropped within the pass (the shortcut editor's probe) never reaches the desktop.
  ASSERT_TRUE(hotkeys_->register_chord(chord("Control+KeyJ"), {"area", "Capture an area"}, recorder("probe")));
  hotkeys_->unregister_chord(chord("Control+KeyJ"));
  const std::string session = bound_session(1);
  ASSERT_FALSE(session.empty()) << portal_.log();
  const std::vector<AskedShortcut> asked{{"area", "Capture an area", "ALT+SHIFT+s"},
                                         {"full", "Capture the whole screen", "CTRL+ALT+1"},
                                         {"print-screen", "Capture an area (Print Screen)", "Print"}};
  EXPECT_EQ(backend_->bindings()[0].shortcuts, asked);

  backend_->press(session, "full");
  backend_->press(session, "full", "Deactivated");
  ASSERT_TRUE(pump_until([&] { return keys_.size() >= 2; }));
  EXPECT_EQ(keys_,
            (std::vector<std::pair<std::string, KeyState>>{{"full", KeyState::Pressed}, {"full", KeyState::Released}}));

  // The same chords registered again (a new keyboard layout) ask for nothing.
  hotkeys_->unregister_all();
  EXPECT_EQ(register_pass(), (std::vector<bool>{true, true, true}));
  // Checked at once, the counts would pass even with a second request still on its way.
  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(backend_->bindings().size(), 1u);
  EXPECT_EQ(backend_->sessions(), 1u);
  // A first pass that the desktop binds in full does not call the handler.
  EXPECT_EQ(answers_, 0);
  EXPECT_EQ(hotkeys_->reach(), HotkeyReach::SystemWide);
}

TEST_F(PortalHotkeysTest, AChangedChordIsAskedForInANewSessionAndTheOldOneStartsNothing) {
  register_pass();
  const std::string first = bound_session(1);
  ASSERT_FALSE(first.empty()) << portal_.log();
  hotkeys_->unregister_all();
  register_pass("Alt+Shift+KeyD");
  const std::string second = bound_session(2);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  EXPECT_EQ(backend_->sessions(), 2u);
  EXPECT_EQ(backend_->bindings()[1].shortcuts[0].preferred_trigger, "ALT+SHIFT+d");

  // The stale press goes out first, so it has had its chance by the time the one of the new
  // session arrives. The extra 200 ms catch a late one.
  backend_->press(first, "area");
  backend_->press(second, "print-screen");
  ASSERT_TRUE(pump_until([&] { return !keys_.empty(); }));
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(keys_, (std::vector<std::pair<std::string, KeyState>>{{"print-screen", KeyState::Pressed}}));
}

TEST_F(PortalHotkeysTest, OnlyThePortalMayPressAKey) {
  register_pass();
  const std::string session = bound_session(1);
  ASSERT_FALSE(session.empty()) << portal_.log();
  // Another client sends the front end's own signal straight to the program.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The name belongs to the connection, so it is copied before the reference is dropped.
  const std::string program = g_dbus_connection_get_unique_name(bus);
  // The bus must not outlive the fixture's daemon: a lost session bus ends the process.
  g_object_unref(bus);
  // Path, interface, signal, session and id all match a real press; only the sender differs.
  // Sending it to the unique name delivers it to this program alone.
  g_dbus_connection_emit_signal(backend_->connection(), program.c_str(), "/org/freedesktop/portal/desktop",
                                "org.freedesktop.portal.GlobalShortcuts", "Activated",
                                g_variant_new_parsed("(%o, 'area', @t 0, @a{sv} {})", session.c_str()), nullptr);
  // The genuine press follows as a marker: "full" must arrive, and "area" must not be beside it.
  backend_->press(session, "full");
  ASSERT_TRUE(pump_until([&] { return !keys_.empty(); }));
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(keys_, (std::vector<std::pair<std::string, KeyState>>{{"full", KeyState::Pressed}}));
}

TEST_F(PortalHotkeysTest, WhatTheDesktopDeclinesIsReportedOnceAndNotAskedForAgain) {
  struct Case {
    BackendAnswer answer;
    std::vector<bool> held_after;
  };
  // Both cases run in one fixture. Leaving "full" unbound loses only the middle chord, while a
  // refusal loses all three.
  for (const Case& c :
       {Case{BackendAnswer::LeaveUnbound, {true, false, true}}, Case{BackendAnswer::Refuse, {false, false, false}}}) {
    hotkeys_->unregister_all();
    pump_for(std::chrono::milliseconds(100));
    // Requests add up over the cases, so each counts from its own start: 0 for the first and, as
    // that one makes two requests, 2 for the second.
    const std::size_t before = backend_->bindings().size();
    answers_ = 0;
    backend_->answer(c.answer, "full");
    register_pass();
    ASSERT_TRUE(pump_until([&] { return answers_ > 0; })) << portal_.log();
    // The handler registers the same chords again, as the program does.
    hotkeys_->unregister_all();
    EXPECT_EQ(register_pass(), c.held_after);
    pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(backend_->bindings().size(), before + 1);
    EXPECT_EQ(answers_, 1);
    // Another set of chords is asked for anew, and once the desktop binds them all, all hold again.
    hotkeys_->unregister_all();
    backend_->answer(BackendAnswer::BindAll);
    register_pass("Alt+Shift+KeyX");
    // Here a full bind does call the handler, since it follows a declined one and the held chords
    // change.
    ASSERT_TRUE(pump_until([&] { return answers_ == 2; }));
    EXPECT_EQ(backend_->bindings().size(), before + 2);
    hotkeys_->unregister_all();
    EXPECT_EQ(register_pass("Alt+Shift+KeyX"), (std::vector<bool>{true, true, true}));
  }
}

// Not another app's doing: the main window then names the command lines to bind.
TEST_F(PortalHotkeysTest, APortalThatBindsNothingLeavesTheKeysToTheDesktopsSettings) {
  backend_->answer(BackendAnswer::BindNothing);
  // True before the desktop has answered; the same pass gives false once the empty answer is in.
  EXPECT_EQ(register_pass(), (std::vector<bool>{true, true, true}));
  ASSERT_TRUE(pump_until([&] { return answers_ > 0; })) << portal_.log();
  EXPECT_EQ(hotkeys_->reach(), HotkeyReach::DesktopSettingsOnly);
  hotkeys_->unregister_all();
  EXPECT_EQ(register_pass(), (std::vector<bool>{false, false, false}));
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(backend_->bindings().size(), 1u);
}

TEST(PortalHotkeysAbsent, WhereThePortalOffersNoShortcutsTheKeysAreLeftToTheDesktopsSettings) {
  const auto folder = std::filesystem::temp_directory_path() / ("zarn-no-portals-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  {
    // The inner scope ends the hotkeys and then the portal before the folder they read is removed.
    test::PrivatePortal portal({.desktop = "zarntest", .portals_folder = folder, .pipewire = false, .interface = {}});
    ASSERT_TRUE(portal.ok()) << portal.log();
    auto hotkeys = make_portal_hotkeys();
    ASSERT_NE(hotkeys, nullptr);
    int answers = 0;
    hotkeys->set_bindings_handler([&] { ++answers; });
    // Asked for until the portal, started by this very question, answers.
    const Chord area = *parse_chord("Alt+Shift+KeyS");
    EXPECT_TRUE(hotkeys->register_chord(area, {"area", "Capture an area"}, nullptr));
    EXPECT_EQ(hotkeys->reach(), HotkeyReach::SystemWide);
    // The limit is far above the usual 10 seconds because the portal is only being started by this
    // question.
    ASSERT_TRUE(pump_until([&] { return answers > 0; }, std::chrono::seconds(70))) << portal.log();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(hotkeys->reach(), HotkeyReach::DesktopSettingsOnly);
    hotkeys->unregister_all();
    EXPECT_FALSE(hotkeys->register_chord(area, {"area", "Capture an area"}, nullptr));
  }
  std::filesystem::remove_all(folder);
}

TEST(PortalTrigger, ChordsAreWrittenInTheShortcutsFormat) {
  const std::map<std::string, std::optional<std::string>> cases{
      {"Alt+Shift+KeyS", "ALT+SHIFT+s"}, {"Control+Super+F11", "CTRL+LOGO+F11"},
      {"PrintScreen", "Print"},          {"Control+Digit0", "CTRL+0"},
      {"Alt+ArrowUp", "ALT+Up"},         {"Shift+Quote", "SHIFT+apostrophe"},
  };
  for (const auto& [shortcut, trigger] : cases) {
    auto chord = parse_chord(shortcut);
    ASSERT_TRUE(chord) << shortcut;
    EXPECT_EQ(portal_trigger(*chord), trigger) << shortcut;
  }
  // A key without a name in the format gives no trigger at all, not a partial one such as "ALT+".
  EXPECT_EQ(portal_trigger(Chord{Alt, "IntlRo"}), std::nullopt);
}

}  // namespace
}  // namespace zarn::platform
