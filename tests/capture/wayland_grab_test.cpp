// Grabbing the outputs of a Wayland compositor through screencopy, against a
// headless sway of the test's own showing known pictures as backgrounds.
#include <gtest/gtest.h>

#include "shown_outputs.h"
#include "wayland/output_grab.h"

namespace zarn::platform::wayland {
namespace {

using test::shown;

TEST(WaylandGrab, EachOutputComesWholeInPhysicalPixelsWhereTheLayoutPutsIt) {
  test::PrivateSway sway;
  ASSERT_TRUE(sway.ok()) << sway.log();
  const auto patterns = test::show_outputs(sway);
  ASSERT_EQ(patterns.size(), std::size(shown));
  const auto grabbed = test::grab_when_shown(patterns);
  ASSERT_TRUE(grabbed.has_value()) << grabbed.error() << "\n" << sway.log();
  ASSERT_EQ(grabbed->size(), std::size(shown));
  for (std::size_t i = 0; i < std::size(shown); ++i) {
    const OutputPicture& picture = (*grabbed)[i];
    SCOPED_TRACE(shown[i].name);
    EXPECT_EQ(picture.bitmap.width(), shown[i].width);
    EXPECT_EQ(picture.bitmap.height(), shown[i].height);
    EXPECT_EQ(picture.x, shown[i].x);
    EXPECT_EQ(picture.y, shown[i].y);
    EXPECT_EQ(picture.scale, shown[i].scale);
    EXPECT_EQ(test::wrong_pixels(picture.bitmap, patterns[i]), 0u);
  }
}

TEST(WaylandGrabWithoutCompositor, SaysThereIsNoScreen) {
  const std::string folder = ::testing::TempDir();
  setenv("WAYLAND_DISPLAY", (folder + "/no-such-wayland-socket").c_str(), 1);
  const auto grabbed = grab_outputs(Pointer::Left);
  unsetenv("WAYLAND_DISPLAY");
  ASSERT_FALSE(grabbed.has_value());
  EXPECT_EQ(grabbed.error(), no_screen);
}

}  // namespace
}  // namespace zarn::platform::wayland
