#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture/screenshot_branches.h"
#include "image/png.h"
#include "image/screen_picture.h"
#include "platform/screen.h"
#include "png_checks.h"
#include "private_x.h"
#include "x11_screen.h"

namespace zarn::platform {

using image::crop_to_png;

// The whole-screen capture as the program takes it, through the X11 screen.
inline CaptureOutcome grab_full_screen() {
  auto screen = make_x11_screen();
  return zarn::grab_full_screen(*screen);
}

}  // namespace zarn::platform

namespace zarn::test {

// The rectangle of the pattern as packed RGB.
inline std::vector<std::uint8_t> pattern_rgb(const Pattern& pattern, int x0, int y0, int width, int height) {
  std::vector<std::uint8_t> rgb;
  for (int y = y0; y < y0 + height; ++y)
    for (int x = x0; x < x0 + width; ++x) {
      const std::uint32_t p = pattern(x, y);
      rgb.insert(rgb.end(),
                 {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)});
    }
  return rgb;
}

// A capture is a minimal 8-bit RGB PNG whose pixels, read by both decoders,
// are the pattern's at the given place.
inline void expect_capture_shows(const platform::Capture& capture, const Pattern& pattern, int x0, int y0) {
  const auto layout = read_layout(capture.png);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_TRUE(layout->crcs_ok);
  EXPECT_EQ(layout->width, capture.width);
  EXPECT_EQ(layout->height, capture.height);
  EXPECT_EQ(layout->colour_type, 2);
  EXPECT_EQ(layout->bit_depth, 8);
  EXPECT_EQ(layout->interlace, 0);
  EXPECT_EQ(layout->zlib_header[0], 0x78);
  EXPECT_EQ(layout->zlib_header[1], 0x01);

  const auto expected = pattern_rgb(pattern, x0, y0, static_cast<int>(capture.width), static_cast<int>(capture.height));
  std::uint32_t w = 0, h = 0;
  const auto by_libpng = libpng_rgb(capture.png, w, h);
  ASSERT_TRUE(by_libpng.has_value());
  EXPECT_TRUE(*by_libpng == expected) << "libpng sees other pixels";
  const auto ours = image::decode_png_rgba(capture.png);
  ASSERT_TRUE(ours.has_value()) << ours.error();
  EXPECT_TRUE(rgba_to_rgb(ours->pixels) == expected) << "libspng sees other pixels";
}

}  // namespace zarn::test
