#pragma once
#include <cstdint>
#include <span>

namespace zarn::linux_video {

// The pointer's picture as XFixes hands it over: one element per pixel holding
// premultiplied alpha, red, green, blue in its low 32 bits (0xAARRGGBB). The
// element is an unsigned long, so 8 bytes wide on 64-bit systems.
struct PointerImage {
  std::int32_t left = 0;  // where its top-left pixel lands, in frame pixels
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::span<const unsigned long> pixels;  // width * height elements
};

// Draws the pointer over a frame of BGRX pixels (rows of `frame_width` * 4
// bytes), clipped to the frame.
void blend_pointer(std::span<std::uint8_t> frame, std::int32_t frame_width, std::int32_t frame_height,
                   const PointerImage& pointer);

}  // namespace zarn::linux_video
