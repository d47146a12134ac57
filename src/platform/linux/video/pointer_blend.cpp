/*
 * Blends a pointer with premultiplied alpha into a frame in place, leaving each pixel's fourth
 * byte as it was.
 */
#include "pointer_blend.h"

#include <algorithm>
#include <cstddef>

namespace zarn::linux_video {
namespace {

// Premultiplied "over": the pointer's channel plus what shows through it.
std::uint8_t over(std::uint32_t source, std::uint32_t destination, std::uint32_t alpha) {
  // Adding 127 rounds to nearest: destination 200 under alpha 128 gives (200 * 127 + 127) / 255 =
  // 100, where plain division gives 99.
  const std::uint32_t through = (destination * (255 - alpha) + 127) / 255;
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(source + through, 255));
}

}  // namespace

void blend_pointer(std::span<std::uint8_t> frame, std::int32_t frame_width, std::int32_t frame_height,
                   const PointerImage& pointer) {
  if (pointer.width <= 0 || pointer.height <= 0 ||
      pointer.pixels.size() < static_cast<std::size_t>(pointer.width) * static_cast<std::size_t>(pointer.height))
    return;
  if (frame.size() < static_cast<std::size_t>(frame_width) * static_cast<std::size_t>(frame_height) * 4) return;
  // At left = -5 drawing starts at column 5; at left = 1910 in a frame 1920 wide, it ends before
  // column 10. A pointer wholly outside gives an empty range.
  const std::int32_t first_column = std::max(0, -pointer.left);
  const std::int32_t first_row = std::max(0, -pointer.top);
  const std::int32_t end_column = std::min(pointer.width, frame_width - pointer.left);
  const std::int32_t end_row = std::min(pointer.height, frame_height - pointer.top);
  for (std::int32_t row = first_row; row < end_row; ++row) {
    const unsigned long* source = pointer.pixels.data() + static_cast<std::size_t>(row) * pointer.width;
    std::uint8_t* frame_row = frame.data() + static_cast<std::size_t>(pointer.top + row) * frame_width * 4;
    for (std::int32_t column = first_column; column < end_column; ++column) {
      const auto argb = static_cast<std::uint32_t>(source[column] & 0xffffffffUL);
      const std::uint32_t alpha = argb >> 24;
      // Only an all-zero pixel is skipped: with alpha 0 but some colour, the colour is still
      // added.
      if (alpha == 0 && (argb & 0xffffff) == 0) continue;
      std::uint8_t* pixel = frame_row + static_cast<std::size_t>(pointer.left + column) * 4;
      pixel[0] = over(argb & 0xff, pixel[0], alpha);
      pixel[1] = over((argb >> 8) & 0xff, pixel[1], alpha);
      pixel[2] = over((argb >> 16) & 0xff, pixel[2], alpha);
    }
  }
}

}  // namespace zarn::linux_video
