/*
 * Turns a rectangle of four-byte screen pixels into the grey picture that TextReader::read hands
 * to the engine. prepare_for_reading runs the steps in a fixed order: grey copy, inversion if
 * needed, line measurement, enlargement. Inversion must come before measuring, because
 * typical_line_height looks for rows darker than the mean. The measured height alone decides the
 * scale, which travels with the picture so that the reader can set a matching resolution.
 */
#include "image/reading_picture.h"

#include <algorithm>
#include <utility>

namespace zarn::image {
namespace {

// Rec. 601 weights in eighths of 256, as integers: a screen-sized area is
// converted in a few milliseconds.
std::uint8_t grey_of(const std::uint8_t* bgrx) {
  // The weights add up to 256, so white stays 255 and the shifted sum always fits a byte.
  return static_cast<std::uint8_t>((bgrx[2] * 77u + bgrx[1] * 150u + bgrx[0] * 29u) >> 8);
}

GreyPicture grey_area(std::span<const std::uint8_t> bgrx, std::uint32_t bitmap_width, platform::CropRect rect) {
  GreyPicture grey{rect.width, rect.height, std::vector<std::uint8_t>(std::size_t{rect.width} * rect.height), 1};
  for (std::uint32_t y = 0; y < rect.height; ++y) {
    // The offset is counted in pixels and then multiplied by 4 for bytes; nothing checks it
    // against the span, hence the caller's duty to keep the rectangle inside.
    const std::uint8_t* row = bgrx.data() + ((std::size_t{rect.y} + y) * bitmap_width + rect.x) * 4;
    std::uint8_t* out = grey.pixels.data() + std::size_t{y} * rect.width;
    for (std::uint32_t x = 0; x < rect.width; ++x) out[x] = grey_of(row + std::size_t{x} * 4);
  }
  return grey;
}

std::uint8_t mean_of(const GreyPicture& picture) {
  // An empty picture counts as white, which avoids a division by zero and leaves it uninverted.
  if (picture.pixels.empty()) return 255;
  std::uint64_t sum = 0;
  for (std::uint8_t v : picture.pixels) sum += v;
  return static_cast<std::uint8_t>(sum / picture.pixels.size());
}

// The engine expects dark letters on a light ground; a dark theme's light
// letters are turned over.
void make_ground_light(GreyPicture& picture) {
  if (mean_of(picture) >= 128) return;
  for (std::uint8_t& v : picture.pixels) v = static_cast<std::uint8_t>(255 - v);
}

// Bilinear enlargement in fixed point (8 fractional bits), sampling at pixel
// centres so that the picture does not shift.
GreyPicture enlarged(const GreyPicture& in, std::uint32_t scale) {
  GreyPicture out{in.width * scale, in.height * scale, {}, scale};
  out.pixels.resize(std::size_t{out.width} * out.height);
  const auto last_x = static_cast<std::int32_t>(in.width) - 1;
  const auto last_y = static_cast<std::int32_t>(in.height) - 1;
  const auto s = static_cast<std::int32_t>(scale);
  std::vector<std::int32_t> x0(out.width), x1(out.width), fx(out.width);
  for (std::uint32_t x = 0; x < out.width; ++x) {
    // Maps an output pixel's centre back to the input in 1/256 pixels. At scale 3, x = 2 gives 5 *
    // 256 / 6 - 128 = 85, about a third of the way from pixel 0 to pixel 1; x = 0 gives -86, which
    // is held at pixel 0.
    const std::int32_t pos = ((static_cast<std::int32_t>(x) * 2 + 1) * 256 / (2 * s)) - 128;
    const std::int32_t base = std::max(0, pos) >> 8;
    x0[x] = std::min(base, last_x);
    // At the right edge both neighbours become the last column, so nothing is read past the row.
    x1[x] = std::min(base + 1, last_x);
    fx[x] = pos < 0 ? 0 : pos & 255;
  }
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::int32_t pos = ((static_cast<std::int32_t>(y) * 2 + 1) * 256 / (2 * s)) - 128;
    const std::int32_t base = std::max(0, pos) >> 8;
    const std::int32_t fy = pos < 0 ? 0 : pos & 255;
    const std::uint8_t* top = in.pixels.data() + std::size_t(std::min(base, last_y)) * in.width;
    const std::uint8_t* bottom = in.pixels.data() + std::size_t(std::min(base + 1, last_y)) * in.width;
    std::uint8_t* row = out.pixels.data() + std::size_t{y} * out.width;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::int32_t upper = top[x0[x]] * (256 - fx[x]) + top[x1[x]] * fx[x];
      const std::int32_t lower = bottom[x0[x]] * (256 - fx[x]) + bottom[x1[x]] * fx[x];
      // Two blends by 256 leave the value 65536 times too large; adding half of that before the
      // shift rounds to nearest.
      row[x] = static_cast<std::uint8_t>((upper * (256 - fy) + lower * fy + (1 << 15)) >> 16);
    }
  }
  return out;
}

}  // namespace

std::uint32_t typical_line_height(const GreyPicture& picture) {
  // Ink is whatever is clearly darker than the ground's mean.
  const int threshold = mean_of(picture) * 3 / 4;
  std::vector<std::uint32_t> runs;
  std::uint32_t run = 0;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = picture.pixels.data() + std::size_t{y} * picture.width;
    // A few dark pixels are a frame's edge or a cursor, not a line of text.
    const bool inked = std::count_if(row, row + picture.width, [&](std::uint8_t v) { return v < threshold; }) >= 3;
    if (inked) {
      ++run;
    } else if (run > 0) {
      runs.push_back(std::exchange(run, 0));
    }
  }
  // Text touching the bottom row has no blank row after it to close its run.
  if (run > 0) runs.push_back(run);
  if (runs.empty()) return 0;
  // With an even number of runs this takes the upper middle one: 12 and 14 give 14.
  std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
  return runs[runs.size() / 2];
}

std::uint32_t reading_scale(std::uint32_t line_height) {
  if (line_height == 0 || line_height >= readable_line_height) return 1;
  // Rounds 30 / line_height to the nearest whole number: 13 gives 36 / 13 = 2, 21 gives 40 / 21 =
  // 1, and 8 gives 4, which the clamp cuts to 3.
  const std::uint32_t scale = (readable_line_height + line_height / 2) / line_height;
  return std::clamp<std::uint32_t>(scale, 1, largest_reading_scale);
}

GreyPicture prepare_for_reading(std::span<const std::uint8_t> bgrx, std::uint32_t bitmap_width,
                                platform::CropRect rect) {
  GreyPicture grey = grey_area(bgrx, bitmap_width, rect);
  make_ground_light(grey);
  const std::uint32_t scale = reading_scale(typical_line_height(grey));
  if (scale == 1) return grey;
  return enlarged(grey, scale);
}

}  // namespace zarn::image
