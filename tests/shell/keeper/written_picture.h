#pragma once
#include <cstdint>

#include "platform/clipboard.h"

namespace zarn::test {

// A picture whose neighbouring pixels differ in every channel and in alpha, so
// that PNG cannot shrink it much and a shifted or flattened copy never matches.
inline platform::RgbaImage written_picture(std::uint32_t width, std::uint32_t height) {
  platform::RgbaImage image{width, height, {}};
  image.pixels.reserve(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t h = x * 0x9e3779b1u ^ y * 0x85ebca77u;
      h ^= h >> 15;
      h *= 0x2c1b3c6du;
      h ^= h >> 12;
      for (int c = 0; c < 3; ++c) image.pixels.push_back(static_cast<std::uint8_t>(h >> (8 * c)));
      image.pixels.push_back(static_cast<std::uint8_t>(128 + (h >> 24) % 128));
    }
  return image;
}

}  // namespace zarn::test
