/*
 * Converts between pictures of single outputs and one picture of the whole layout. Positions come
 * in logical pixels and bitmaps in physical ones, and a common scale links the two.
 * compose_outputs and compose_area both place outputs through place_of and draw them with
 * draw_output, which enlarges and clips; cut_layout goes the opposite way. The functions share no
 * state, and bitmaps they create own their memory.
 */
#include "output_layout.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace zarn::platform::wayland {
namespace {

// Takes ownership of an array made with new[].
struct HeapPixels final : ScreenBitmap::Storage {
  explicit HeapPixels(std::uint8_t* p) : pixels(p) {}
  std::uint8_t* data() override { return pixels.get(); }
  std::unique_ptr<std::uint8_t[]> pixels;
};

}  // namespace

// Neither side may be negative, since both are cast to an unsigned type. Multiplying as size_t
// keeps large layouts from overflowing: 30000 by 20000 pixels need 2,400,000,000 bytes, more than
// an int32 holds.
ScreenBitmap black_bitmap(std::int32_t width, std::int32_t height) {
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  // The trailing parentheses zero the memory, which is what makes the bitmap black.
  auto* pixels = new (std::nothrow) std::uint8_t[bytes]();
  if (pixels == nullptr) return {};
  return ScreenBitmap(width, height, std::make_unique<HeapPixels>(pixels));
}

namespace {

struct Target {
  std::uint8_t* pixels;
  std::int32_t width, height;
};

// Copies one output into a picture of the layout with its top-left corner at
// `left`, `top` there; each of its pixels becomes num/den pixels in each
// direction (2/1 for a scale-1 output beside a scale-2 one).
void draw_output(const OutputPicture& output, std::int32_t num, std::int32_t den, std::int32_t left, std::int32_t top,
                 Target into) {
  // From scale 2 to scale 3, a width of 1280 becomes 1280 * 3 / 2 = 1920.
  const std::int32_t width = output.bitmap.width() * num / den;
  const std::int32_t height = output.bitmap.height() * num / den;
  const std::uint8_t* source = output.bitmap.data();
  for (std::int32_t y = 0; y < height; ++y) {
    const std::int32_t ty = top + y;
    if (ty < 0 || ty >= into.height) continue;
    // Goes back to the nearest source row at or above: at 3/2 the rows 0, 1, 2, 3 read source rows
    // 0, 0, 1, 2. Columns are mapped alike below.
    const std::int32_t sy = y * den / num;
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(source + static_cast<std::size_t>(sy) * output.bitmap.width() * 4);
    auto* out = reinterpret_cast<std::uint32_t*>(into.pixels + static_cast<std::size_t>(ty) * into.width * 4);
    // Clips the columns to the target. With `left` at -100 and a target 800 wide, x runs from 100
    // up to at most 900, so left + x stays within 0 to 799.
    const std::int32_t first = std::max(0, -left);
    const std::int32_t last = std::min(width, into.width - left);
    if (num == den) {
      // The check matters for an output wholly outside the target: a negative count would turn
      // into a huge size for memcpy.
      if (last > first) std::memcpy(out + left + first, row + first, static_cast<std::size_t>(last - first) * 4);
      continue;
    }
    for (std::int32_t x = first; x < last; ++x) out[left + x] = row[x * den / num];
  }
}

}  // namespace

// Works the logical size out from the bitmap and rounds up, so a partly covered logical pixel
// still counts: 2881 pixels at scale 2 give 1441. A scale below 1 is read as 1, which avoids
// dividing by zero.
OutputPlace place_of(const OutputPicture& output) {
  const std::int32_t scale = std::max(1, output.scale);
  return {output.x, output.y, (output.bitmap.width() + scale - 1) / scale, (output.bitmap.height() + scale - 1) / scale,
          scale};
}

// One pass finds the bounds and the largest scale, a second draws. A 1920x1080 output at 0, 0 with
// scale 1 beside a 3840x2160 one at 1920, 0 with scale 2 gives a 7680x2160 bitmap: the first is
// doubled, the second is copied unchanged from column 3840 on.
std::expected<ComposedLayout, std::string> compose_outputs(const std::vector<OutputPicture>& outputs) {
  if (outputs.empty()) return std::unexpected(std::string(screen_unreadable));
  ComposedLayout layout;
  // Starting from the opposite extremes lets the first output set all four bounds, also when its
  // position is negative.
  std::int32_t right = std::numeric_limits<std::int32_t>::min(), bottom = right;
  layout.left = layout.top = std::numeric_limits<std::int32_t>::max();
  for (const OutputPicture& output : outputs) {
    const OutputPlace place = place_of(output);
    layout.outputs.push_back(place);
    layout.left = std::min(layout.left, place.x);
    layout.top = std::min(layout.top, place.y);
    right = std::max(right, place.x + place.width);
    bottom = std::max(bottom, place.y + place.height);
    layout.scale = std::max(layout.scale, place.scale);
  }
  layout.bitmap = black_bitmap((right - layout.left) * layout.scale, (bottom - layout.top) * layout.scale);
  if (!layout.bitmap) return std::unexpected(std::string(screen_unreadable));
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Places were pushed in the order of `outputs`, so one index serves both lists.
    const OutputPlace& place = layout.outputs[i];
    draw_output(outputs[i], layout.scale, place.scale, (place.x - layout.left) * layout.scale,
                (place.y - layout.top) * layout.scale,
                Target{layout.bitmap.data(), layout.bitmap.width(), layout.bitmap.height()});
  }
  return layout;
}

std::int32_t largest_scale(const std::vector<OutputPicture>& outputs) {
  std::int32_t scale = 1;
  for (const OutputPicture& output : outputs) scale = std::max(scale, output.scale);
  return scale;
}

void compose_area(const std::vector<OutputPicture>& outputs, std::int32_t scale, const LayoutArea& area,
                  std::span<std::uint8_t> into) {
  // Clearing comes before the size check, so a span that is too small ends up black with nothing
  // drawn.
  std::fill(into.begin(), into.end(), std::uint8_t{0});
  if (into.size() < static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 4) return;
  for (const OutputPicture& output : outputs) {
    const OutputPlace place = place_of(output);
    // Unlike compose_outputs, this counts from logical 0, 0 and not from the layout's corner. An
    // output at x 1920, drawn at scale 2 into an area starting at 3000, begins at column 840; a
    // negative result is clipped by draw_output.
    draw_output(output, scale, place.scale, place.x * scale - area.x, place.y * scale - area.y,
                Target{into.data(), area.width, area.height});
  }
}

std::expected<std::vector<OutputPicture>, std::string> cut_layout(const ScreenBitmap& picture,
                                                                  const std::vector<OutputShape>& outputs) {
  if (outputs.empty() || !picture) return std::unexpected(std::string(screen_unreadable));
  std::int32_t left = std::numeric_limits<std::int32_t>::max(), top = left;
  std::int32_t right = std::numeric_limits<std::int32_t>::min(), bottom = right;
  for (const OutputShape& output : outputs) {
    left = std::min(left, output.x);
    top = std::min(top, output.y);
    right = std::max(right, output.x + output.width);
    bottom = std::max(bottom, output.y + output.height);
  }
  const std::int32_t width = right - left, height = bottom - top;
  if (width <= 0 || height <= 0) return std::unexpected(std::string(screen_unreadable));
  // For a layout of 3200x1080, a picture of 6400x2160 gives scale 2. One of 4800x1620 gives 4800 /
  // 3200 = 1, and the check below refuses it because 3200 is not 4800.
  const std::int32_t scale = picture.width() / width;
  // A picture at no whole scale of the layout cannot be cut without guessing
  // where one output ends.
  if (scale < 1 || picture.width() != width * scale || picture.height() != height * scale)
    return std::unexpected(std::string(screen_unreadable));
  std::vector<OutputPicture> pictures;
  for (const OutputShape& output : outputs) {
    ScreenBitmap cut = black_bitmap(output.width * scale, output.height * scale);
    if (!cut) return std::unexpected(std::string(screen_unreadable));
    const std::size_t row_bytes = static_cast<std::size_t>(cut.width()) * 4;
    for (std::int32_t y = 0; y < cut.height(); ++y) {
      // The layout's corner is subtracted because the picture starts there, while outputs may lie
      // at negative positions. The bounds were taken over these same outputs, so each cut stays
      // inside the picture.
      const std::size_t from_row = static_cast<std::size_t>((output.y - top) * scale + y);
      const std::size_t from_column = static_cast<std::size_t>((output.x - left) * scale);
      std::memcpy(cut.data() + y * row_bytes,
                  picture.data() + (from_row * static_cast<std::size_t>(picture.width()) + from_column) * 4, row_bytes);
    }
    pictures.push_back(OutputPicture{output.x, output.y, scale, std::move(cut)});
  }
  return pictures;
}

// Compares squared distances, with 0 for a point inside. Ties go to the earlier output, and an
// empty list gives 0, so the caller must make sure there is an output before using the index.
std::size_t output_at(const std::vector<OutputPlace>& outputs, std::int32_t x, std::int32_t y) {
  std::size_t best = 0;
  long long best_distance = std::numeric_limits<long long>::max();
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const OutputPlace& o = outputs[i];
    // The right edge is exclusive: for an output from 0 with width 1920, x = 1919 has distance 0
    // and x = 1920 has distance 1, so that point falls to a neighbour starting at 1920.
    const long long dx = x < o.x ? o.x - x : (x >= o.x + o.width ? x - (o.x + o.width - 1) : 0);
    const long long dy = y < o.y ? o.y - y : (y >= o.y + o.height ? y - (o.y + o.height - 1) : 0);
    if (dx * dx + dy * dy < best_distance) {
      best_distance = dx * dx + dy * dy;
      best = i;
    }
  }
  return best;
}

}  // namespace zarn::platform::wayland
