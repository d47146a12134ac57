/*
 * Draws a 2 x 2 pointer onto a 4 x 3 frame with blend_pointer and compares each pixel with a table
 * of the expected changes. Pixels absent from the table must keep the background, so a write at a
 * wrong place fails as surely as a wrong colour.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "video/pointer_blend.h"

namespace {

using zarn::linux_video::blend_pointer;
using zarn::linux_video::PointerImage;

constexpr int frame_width = 4;
constexpr int frame_height = 3;
using Bgr = std::array<int, 3>;
const Bgr background = {10, 20, 30};

// A 2 x 2 pointer: opaque red, premultiplied half-transparent white, fully
// transparent, and opaque green with garbage in the element's upper half
// (XFixes fills only the low 32 bits of each unsigned long).
const std::vector<unsigned long> pointer = {0xFFFF0000UL, 0x80808080UL, 0x00000000UL, 0xDEADBEEFFF00FF00UL};

// Rows follow each other without padding, 4 bytes a pixel: blue, green, red and an unused one.
std::vector<std::uint8_t> background_frame() {
  std::vector<std::uint8_t> frame(frame_width * frame_height * 4);
  for (int i = 0; i < frame_width * frame_height; ++i) {
    frame[i * 4 + 0] = 10;
    frame[i * 4 + 1] = 20;
    frame[i * 4 + 2] = 30;
    frame[i * 4 + 3] = 0;
  }
  return frame;
}

TEST(PointerBlend, DrawsPremultipliedArgbOverTheFrameClippedToIt) {
  // The white is already multiplied by its alpha of 128, so only the background is scaled: 128 +
  // 10 * 127 / 255 rounds to 133. At (-1, -1) just the pointer's last pixel, green, falls inside
  // the frame.
  const struct {
    const char* name;
    int left, top;
    std::map<std::pair<int, int>, Bgr> changed;  // (x, y) -> blue, green, red
  } cases[] = {
      {"inside", 1, 1, {{{1, 1}, {0, 0, 255}}, {{2, 1}, {133, 138, 143}}, {{2, 2}, {0, 255, 0}}}},
      {"over the top-left corner", -1, -1, {{{0, 0}, {0, 255, 0}}}},
      {"over the bottom-right corner", 3, 2, {{{3, 2}, {0, 0, 255}}}},
      {"over the left edge", -1, 0, {{{0, 0}, {133, 138, 143}}, {{0, 1}, {0, 255, 0}}}},
      {"beyond the right edge", 4, 0, {}},
      {"below the frame", 0, 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = background_frame();
    blend_pointer(frame, frame_width, frame_height, PointerImage{c.left, c.top, 2, 2, pointer});
    for (int y = 0; y < frame_height; ++y) {
      for (int x = 0; x < frame_width; ++x) {
        const auto found = c.changed.find({x, y});
        const Bgr expected = found != c.changed.end() ? found->second : background;
        const std::uint8_t* pixel = &frame[(y * frame_width + x) * 4];
        EXPECT_EQ((Bgr{pixel[0], pixel[1], pixel[2]}), expected) << "at " << x << "," << y;
        EXPECT_EQ(pixel[3], 0) << "the unused byte stays as it was";
      }
    }
  }
}

TEST(PointerBlend, APictureShorterThanItsSizeIsNotDrawn) {
  auto frame = background_frame();
  // A size of 2 x 3 needs 6 pixels but the picture has 4. The two complete rows must not be drawn
  // either.
  blend_pointer(frame, frame_width, frame_height, PointerImage{0, 0, 2, 3, pointer});
  EXPECT_EQ(frame, background_frame());
}

}  // namespace
