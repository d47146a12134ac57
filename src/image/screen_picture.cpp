/*
 * Turns BGRX pixels into PNG captures, either by cutting a rectangle out of a bitmap already in
 * memory or by letting the encoder pull a monitor's rows band by band. Encoder errors come back as
 * failed outcomes that carry their text.
 */
#include "image/screen_picture.h"

#include <utility>

#include "image/png.h"

namespace zarn::image {

using platform::Capture;
using platform::CaptureOutcome;

CaptureOutcome crop_to_png(std::span<const std::uint8_t> pixels, std::uint32_t bitmap_width, platform::CropRect rect) {
  // A zero width becomes 1 only to keep the division defined; the bounds test below still refuses
  // it.
  const std::uint64_t row_pixels = bitmap_width == 0 ? 1 : bitmap_width;
  const std::uint64_t bitmap_height = (pixels.size() / 4) / row_pixels;
  // The sums are taken in 64 bits: x = 4294967295 with width 2 would wrap to 1 in 32 bits and
  // pass.
  const bool inside = rect.width != 0 && rect.height != 0 && std::uint64_t{rect.x} + rect.width <= bitmap_width &&
                      std::uint64_t{rect.y} + rect.height <= bitmap_height;
  if (!inside) return CaptureOutcome::failed(platform::outside_screen);
  const std::size_t stride = static_cast<std::size_t>(bitmap_width) * 4;
  const std::uint8_t* first = pixels.data() + stride * rect.y + std::size_t{rect.x} * 4;
  auto png = encode_png_bgrx(first, stride, rect.width, rect.height);
  if (!png) return CaptureOutcome::failed(png.error());
  return CaptureOutcome::captured(Capture{std::move(*png), rect.width, rect.height});
}

CaptureOutcome monitor_to_png(platform::MonitorReader& monitor) {
  const std::uint32_t width = monitor.width();
  const std::uint32_t height = monitor.height();
  auto png = encode_png_bands(
      width, height, monitor.band_rows(),
      [&](std::uint32_t first, std::uint32_t, std::size_t& stride) { return monitor.read_band(first, stride); },
      platform::screen_unreadable);
  if (!png) return CaptureOutcome::failed(png.error());
  return CaptureOutcome::captured(Capture{std::move(*png), width, height});
}

}  // namespace zarn::image
