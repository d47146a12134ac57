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

  // The picture of a capture that put it on the clipboard (signed out).
  std::optional<RgbaImage> captured_picture() {
    json view;
    const bool answered = eventually([&] {
      view = desk_->view();
      return !view["notice"].is_null();
    });
    EXPECT_TRUE(answered) << desk_->program_errors();
    if (!answered) return std::nullopt;
    EXPECT_EQ(view["notice"], (json{{"kind", "info"}, {"text", picture_on_clipboard_notice}}))
        << desk_->program_errors();
    return decoded(desk_->clipboard("image/png"));
  }

  GDBusConnection* bus_ = nullptr;
  std::optional<Desktop> desk_;
};

TEST_F(KdeProgram, TheWholeScreenIsCopiedAsKWinShowsIt) {
  ASSERT_EQ(desk_->ctl({"close", "main"}).code, 0);
  const auto before = still_screen(bus_, desk_->root());
  ASSERT_TRUE(before.has_value());
  ASSERT_EQ(desk_->run({ZARN_PROGRAM, "--full"}).code, 0);
  const auto picture = captured_picture();
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, before->width);
  ASSERT_EQ(picture->height, before->height);
  EXPECT_EQ(pixels_unlike(*picture, *before, 0, 0), 0u);
  EXPECT_EQ(desk_->program_errors(), "");
}

}  // namespace
