// The real program on KDE Plasma: a virtual kwin_wayland of the tests' own
// with the desktop portal and KDE's back end, and KDE's global shortcut
// service (kglobalaccel, which KWin hosts).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "desktop_rig.h"

namespace {

using namespace zarn::flows_test;

const auto* const rig_environment =
    ::testing::AddGlobalTestEnvironment(new DesktopRigEnvironment(zarn::test::DesktopKind::Kde));

class KdeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(rig(), nullptr) << "no KDE desktop";
    bus_ = desktop_bus();
    ASSERT_NE(bus_, nullptr);
    desk_.emplace(Session::Wayland, SessionBus::Given);
    ASSERT_TRUE(desk_->ok());
    ASSERT_TRUE(desk_->start_program()) << desk_->program_errors() << rig()->log();
  }
  void TearDown() override {
    desk_.reset();
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  std::optional<RgbaImage> captured_picture() { return clipboard_picture_of_capture(*desk_); }

  GDBusConnection* bus_ = nullptr;
  std::optional<Desktop> desk_;
};

TEST_F(KdeProgram, TheWholeScreenIsCopiedAsKWinShowsIt) {
  ASSERT_EQ(desk_->ctl({"close", "main"}).code, 0);
  expect_shows_still_screen(bus_, *desk_, [&] {
    EXPECT_EQ(desk_->run({ZARN_PROGRAM, "--full"}).code, 0);
    auto picture = captured_picture();
    // The window shows the notice; out of the way again for the next look.
    EXPECT_EQ(desk_->ctl({"close", "main"}).code, 0);
    return picture;
  });
  EXPECT_EQ(desk_->program_errors(), "");
}

// The key KDE's shortcut service holds for one of the program's actions, as
// Qt's key code (modifiers added).
std::vector<int> bound_keys(GDBusConnection* bus, const char* action) {
  const gchar* id[] = {"app.zarn.screenzarn", action, "Screen ZARN", "", nullptr};
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel",
                                                 "shortcut", g_variant_new("(^as)", id), G_VARIANT_TYPE("(ai)"),
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  std::vector<int> keys;
  if (answer == nullptr) return keys;
  GVariant* array = g_variant_get_child_value(answer, 0);
  gsize count = 0;
  const auto* values = static_cast<const gint32*>(g_variant_get_fixed_array(array, &count, sizeof(gint32)));
  keys.assign(values, values + count);
  g_variant_unref(array);
  g_variant_unref(answer);
  return keys;
}

// Qt's codes: Alt and Shift, and the letter.
constexpr int alt_shift = 0x08000000 | 0x02000000;

TEST_F(KdeProgram, TheShortcutsAreKdesOwnAndTheDesktopsActivationCaptures) {
  ASSERT_TRUE(eventually([&] { return desk_->view()["fullShortcutOk"] == true; })) << desk_->view().dump();
  const json view = desk_->view();
  EXPECT_EQ(view["shortcutsBoundByDesktop"], false);
  for (const char* action : {"areaShortcutOk", "annotateShortcutOk", "videoShortcutOk"}) EXPECT_EQ(view[action], true);
  EXPECT_EQ(bound_keys(bus_, "area"), std::vector<int>{alt_shift | 'S'});
  EXPECT_EQ(bound_keys(bus_, "full"), std::vector<int>{alt_shift | 'F'});

  // As the desktop does when its key is pressed: the service's component
  // announces the action, whichever key the user gave it.
  ASSERT_EQ(desk_->ctl({"close", "main"}).code, 0);
  GError* error = nullptr;
  GVariant* invoked = g_dbus_connection_call_sync(bus_, "org.kde.kglobalaccel", "/component/app_zarn_screenzarn",
                                                  "org.kde.kglobalaccel.Component", "invokeShortcut",
                                                  g_variant_new("(ss)", "full", "default"), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(invoked, nullptr) << error_text(error);
  g_variant_unref(invoked);
  ASSERT_TRUE(eventually([&] { return !desk_->view()["notice"].is_null(); })) << desk_->program_errors();
  EXPECT_EQ(desk_->program_errors(), "");
}

// As System Settings' Shortcuts page sets another key for one of our actions:
// the program follows, keeps the user's key and still holds the action.
TEST_F(KdeProgram, AKeyChangedInTheDesktopsSettingsIsKept) {
  ASSERT_TRUE(eventually([&] { return desk_->view()["fullShortcutOk"] == true; })) << desk_->view().dump();
  const gchar* id[] = {"app.zarn.screenzarn", "full", "Screen ZARN", "Capture the whole screen", nullptr};
  const gint32 other[] = {alt_shift | 'G'};
  GError* error = nullptr;
  GVariant* set = g_dbus_connection_call_sync(
      bus_, "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "setForeignShortcut",
      g_variant_new("(^as@ai)", id, g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, other, 1, sizeof(gint32))), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(set, nullptr) << error_text(error);
  g_variant_unref(set);
  // The program registers again when told; the desktop's key stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(bound_keys(bus_, "full"), std::vector<int>{alt_shift | 'G'});
  EXPECT_EQ(desk_->view()["fullShortcutOk"], true) << desk_->view().dump();
  EXPECT_EQ(desk_->program_errors(), "");
}

}  // namespace
