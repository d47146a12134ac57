// Grabbing the outputs of a Wayland compositor through screencopy, against a
// headless sway of the test's own showing known pictures as backgrounds.
#include <gtest/gtest.h>

#include <algorithm>

#include "private_portal.h"
#include "shown_outputs.h"
#include "wayland/output_grab.h"
#include "wayland/output_layout.h"
#include "wayland/portal_screenshot.h"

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

// Where the compositor lets no client copy its outputs, the desktop's portal
// hands over one picture of the whole layout (here wlroots' portal's).
TEST(WaylandGrab, ThroughTheScreenshotPortalTheLayoutIsCutIntoItsOutputs) {
  test::PrivateSway sway;
  const auto patterns = test::sway_showing_patterns(sway);
  ASSERT_EQ(patterns.size(), std::size(shown));
  test::PrivatePortal portal;
  ASSERT_TRUE(portal.ok()) << portal.log();
  const auto offer = describe_outputs();
  ASSERT_TRUE(offer.has_value()) << offer.error();
  ASSERT_EQ(offer->outputs.size(), std::size(shown));

  const auto picture = take_portal_screenshot();
  ASSERT_TRUE(picture.has_value()) << picture.error() << "\n" << portal.log();
  auto cut = cut_layout(*picture, offer->outputs);
  ASSERT_TRUE(cut.has_value()) << cut.error() << " " << picture->width() << "x" << picture->height();
  ASSERT_EQ(cut->size(), std::size(shown));
  std::sort(cut->begin(), cut->end(), [](const auto& a, const auto& b) { return a.x < b.x; });
  // The layout at its largest scale: the scale-2 output in its own pixels;
  // the other enlarged, which the portal's side smooths, so only its place
  // and size are certain.
  for (std::size_t i = 0; i < std::size(shown); ++i) {
    SCOPED_TRACE(shown[i].name);
    const OutputPicture& output = (*cut)[i];
    EXPECT_EQ(output.x, shown[i].x);
    EXPECT_EQ(output.y, shown[i].y);
    EXPECT_EQ(output.scale, 2);
    EXPECT_EQ(output.bitmap.width(), shown[i].width * 2 / shown[i].scale);
    EXPECT_EQ(output.bitmap.height(), shown[i].height * 2 / shown[i].scale);
  }
  EXPECT_EQ(test::wrong_pixels((*cut)[1].bitmap, patterns[1]), 0u);
}

struct VectorPixels final : ScreenBitmap::Storage {
  explicit VectorPixels(std::vector<std::uint8_t> bytes) : pixels(std::move(bytes)) {}
  std::uint8_t* data() override { return pixels.data(); }
  std::vector<std::uint8_t> pixels;
};

TEST(WaylandLayout, APictureOfTheWholeLayoutIsCutOnlyAtAWholeScale) {
  // One logical pixel at scale 1 beside two at scale 2, pictured at scale 2.
  const std::vector<OutputShape> outputs = {{0, 0, 1, 1, 1}, {1, 0, 2, 1, 2}};
  auto picture_of = [](std::int32_t width, std::int32_t height) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 4) bytes[i] = static_cast<std::uint8_t>(i / 4);
    return ScreenBitmap(width, height, std::make_unique<VectorPixels>(std::move(bytes)));
  };
  const auto cut = cut_layout(picture_of(6, 2), outputs);
  ASSERT_TRUE(cut.has_value());
  ASSERT_EQ(cut->size(), 2u);
  const auto blue = [](const OutputPicture& p) {
    std::vector<int> values;
    for (std::size_t i = 0; i < p.bitmap.byte_length(); i += 4) values.push_back(p.bitmap.data()[i]);
    return values;
  };
  EXPECT_EQ(blue((*cut)[0]), (std::vector<int>{0, 1, 6, 7}));
  EXPECT_EQ(blue((*cut)[1]), (std::vector<int>{2, 3, 4, 5, 8, 9, 10, 11}));
  EXPECT_EQ((*cut)[1].x, 1);
  EXPECT_EQ((*cut)[1].scale, 2);
  for (const auto& [width, height] : {std::pair{5, 2}, std::pair{6, 3}, std::pair{2, 1}, std::pair{0, 0}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const auto refused = cut_layout(picture_of(width, height), outputs);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), screen_unreadable);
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
