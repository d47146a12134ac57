#pragma once
// Two outputs of a private sway showing known pictures (every pixel differs
// from its neighbours) as their backgrounds, side by side at scales 1 and 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "image/png.h"
#include "private_sway.h"
#include "private_x.h"
#include "wayland/output_grab.h"

namespace zarn::test {

struct ShownOutput {
  const char* name;
  int width, height;  // physical pixels
  int x, y;           // in the layout, logical pixels
  int scale;
  std::uint32_t seed;
};

// The second is 400 x 300 in the layout.
constexpr ShownOutput shown[] = {{"HEADLESS-1", 640, 480, 0, 0, 1, 1}, {"HEADLESS-2", 800, 600, 640, 0, 2, 2}};

inline std::vector<std::uint8_t> pattern_bgrx(const ShownOutput& output) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(output.width) * output.height * 4);
  for (int y = 0; y < output.height; ++y) {
    for (int x = 0; x < output.width; ++x) {
      const std::uint32_t rgb = scrambled(x, y, output.seed);
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * output.width + x) * 4];
      p[0] = rgb & 0xff;
      p[1] = (rgb >> 8) & 0xff;
      p[2] = (rgb >> 16) & 0xff;
      p[3] = 0xff;
    }
  }
  return pixels;
}

// Pixels of a BGRX bitmap that differ from the pattern, ignoring the reserved byte.
inline std::size_t wrong_pixels(const platform::ScreenBitmap& bitmap, const std::vector<std::uint8_t>& expected) {
  if (bitmap.byte_length() != expected.size()) return expected.size() / 4;
  std::size_t wrong = 0;
  const std::uint8_t* got = bitmap.data();
  for (std::size_t i = 0; i < expected.size(); i += 4) {
    if (got[i] != expected[i] || got[i + 1] != expected[i + 1] || got[i + 2] != expected[i + 2]) ++wrong;
  }
  return wrong;
}

// Makes the second output and shows the patterns; returns them in the order
// of `shown`. Fails the test when sway refuses.
inline std::vector<std::vector<std::uint8_t>> show_outputs(PrivateSway& sway) {
  std::vector<std::vector<std::uint8_t>> patterns;
  EXPECT_TRUE(sway.command("create_output"));
  for (const ShownOutput& output : shown) {
    const auto pixels = pattern_bgrx(output);
    auto png =
        image::encode_png_bgrx(pixels.data(), static_cast<std::size_t>(output.width) * 4,
                               static_cast<std::uint32_t>(output.width), static_cast<std::uint32_t>(output.height));
    EXPECT_TRUE(png.has_value()) << png.error();
    if (!png) return {};
    const auto file = sway.folder() / (std::string(output.name) + ".png");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    EXPECT_TRUE(sway.command(std::string("output ") + output.name + " mode " + std::to_string(output.width) + "x" +
                             std::to_string(output.height) + " position " + std::to_string(output.x) + " " +
                             std::to_string(output.y) + " scale " + std::to_string(output.scale) + " bg " +
                             file.string() + " stretch"));
    patterns.push_back(pixels);
  }
  return patterns;
}

// The backgrounds are drawn by a client sway starts: grabs the outputs until
// they show the patterns or 15 s have passed, and returns the last grab
// sorted left to right.
inline std::expected<std::vector<platform::wayland::OutputPicture>, std::string> grab_when_shown(
    const std::vector<std::vector<std::uint8_t>>& patterns) {
  std::expected<std::vector<platform::wayland::OutputPicture>, std::string> grabbed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  do {
    grabbed = platform::wayland::grab_outputs(platform::wayland::Pointer::Left);
    if (!grabbed || grabbed->size() != patterns.size()) return grabbed;
    std::sort(grabbed->begin(), grabbed->end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < patterns.size(); ++i) wrong += wrong_pixels((*grabbed)[i].bitmap, patterns[i]);
    if (wrong == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return grabbed;
}

// A started sway showing the patterns, ready to be grabbed; the patterns, or
// nothing when sway did not get there.
inline std::vector<std::vector<std::uint8_t>> sway_showing_patterns(PrivateSway& sway) {
  EXPECT_TRUE(sway.ok()) << sway.log();
  if (!sway.ok()) return {};
  auto patterns = show_outputs(sway);
  if (patterns.size() != std::size(shown) || !grab_when_shown(patterns).has_value()) return {};
  return patterns;
}

}  // namespace zarn::test
