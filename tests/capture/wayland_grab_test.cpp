// Grabbing the outputs of a Wayland compositor through screencopy, against a
// headless sway of the test's own showing known pictures as backgrounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "image/png.h"
#include "private_sway.h"
#include "private_x.h"
#include "wayland/output_grab.h"

namespace zarn::platform::wayland {
namespace {

using test::PrivateSway;

struct ShownOutput {
  const char* name;
  int width, height;  // physical pixels
  int x, y;           // in the layout, logical pixels
  int scale;
  std::uint32_t seed;
};

// Two outputs side by side, the second at scale 2 (so 400 x 300 in the layout).
constexpr ShownOutput shown[] = {{"HEADLESS-1", 640, 480, 0, 0, 1, 1}, {"HEADLESS-2", 800, 600, 640, 0, 2, 2}};

std::vector<std::uint8_t> pattern_bgrx(const ShownOutput& output) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(output.width) * output.height * 4);
  for (int y = 0; y < output.height; ++y) {
    for (int x = 0; x < output.width; ++x) {
      const std::uint32_t rgb = test::scrambled(x, y, output.seed);
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * output.width + x) * 4];
      p[0] = rgb & 0xff;
      p[1] = (rgb >> 8) & 0xff;
      p[2] = (rgb >> 16) & 0xff;
      p[3] = 0xff;
    }
  }
  return pixels;
}

// Pixels that differ from the pattern, ignoring the reserved byte.
std::size_t wrong_pixels(const OutputPicture& picture, const std::vector<std::uint8_t>& expected) {
  if (picture.bitmap.byte_length() != expected.size()) return expected.size() / 4;
  std::size_t wrong = 0;
  const std::uint8_t* got = picture.bitmap.data();
  for (std::size_t i = 0; i < expected.size(); i += 4) {
    if (got[i] != expected[i] || got[i + 1] != expected[i + 1] || got[i + 2] != expected[i + 2]) ++wrong;
  }
  return wrong;
}

class WaylandGrab : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sway_.ok()) << sway_.log();
    ASSERT_TRUE(sway_.command("create_output"));
    for (const ShownOutput& output : shown) {
      const auto pixels = pattern_bgrx(output);
      auto png = image::encode_png_bgrx(pixels.data(), static_cast<std::size_t>(output.width) * 4,
                                        static_cast<std::uint32_t>(output.width),
                                        static_cast<std::uint32_t>(output.height));
      ASSERT_TRUE(png.has_value()) << png.error();
      const auto file = sway_.folder() / (std::string(output.name) + ".png");
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                  static_cast<std::streamsize>(png->size()));
      ASSERT_TRUE(sway_.command(std::string("output ") + output.name + " mode " + std::to_string(output.width) +
                                "x" + std::to_string(output.height) + " position " + std::to_string(output.x) + " " +
                                std::to_string(output.y) + " scale " + std::to_string(output.scale) + " bg " +
                                file.string() + " stretch"));
      expected_.push_back(pixels);
    }
  }

  PrivateSway sway_;
  std::vector<std::vector<std::uint8_t>> expected_;
};

TEST_F(WaylandGrab, EachOutputComesWholeInPhysicalPixelsWhereTheLayoutPutsIt) {
  // The backgrounds are drawn by a client sway starts: wait for them.
  std::expected<std::vector<OutputPicture>, std::string> grabbed;
  std::size_t wrong = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  do {
    grabbed = grab_outputs(Pointer::Left);
    ASSERT_TRUE(grabbed.has_value()) << grabbed.error() << "\n" << sway_.log();
    ASSERT_EQ(grabbed->size(), std::size(shown));
    std::sort(grabbed->begin(), grabbed->end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    wrong = 0;
    for (std::size_t i = 0; i < std::size(shown); ++i) wrong += wrong_pixels((*grabbed)[i], expected_[i]);
    if (wrong == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);

  for (std::size_t i = 0; i < std::size(shown); ++i) {
    const OutputPicture& picture = (*grabbed)[i];
    SCOPED_TRACE(shown[i].name);
    EXPECT_EQ(picture.bitmap.width(), shown[i].width);
    EXPECT_EQ(picture.bitmap.height(), shown[i].height);
    EXPECT_EQ(picture.x, shown[i].x);
    EXPECT_EQ(picture.y, shown[i].y);
    EXPECT_EQ(picture.scale, shown[i].scale);
    EXPECT_EQ(wrong_pixels(picture, expected_[i]), 0u);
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
