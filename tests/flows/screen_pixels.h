// What a captured PNG shows, against the pattern the test desktop painted.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "desktop.h"
#include "image/png.h"

namespace zarn::flows_test {

// The pixels of the PNG against the painted screen at (x0, y0).
inline void expect_shows_pattern(const std::string& png, int x0, int y0, int width, int height,
                                 const Pattern& painted = pattern) {
  auto decoded = zarn::image::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  ASSERT_EQ(decoded->width, static_cast<std::uint32_t>(width));
  ASSERT_EQ(decoded->height, static_cast<std::uint32_t>(height));
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t want = painted(x0 + x, y0 + y);
      const std::uint8_t* p = &decoded->pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      const std::uint32_t got = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
      if (got != want || p[3] != 255) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "pixels unlike the screen";
}

}  // namespace zarn::flows_test
