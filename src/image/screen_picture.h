#pragma once
// Grabbed screen pixels made into the PNG pictures that are shared.
#include <cstdint>
#include <span>

#include "platform/screen.h"

namespace zarn::image {

// Cuts `rect` out of BGRX pixels whose rows are `bitmap_width` pixels long and
// encodes it as an 8-bit RGB PNG. Failure: "The selected area is outside the
// screen." or the encoder's own text.
platform::CaptureOutcome crop_to_png(std::span<const std::uint8_t> pixels, std::uint32_t bitmap_width,
                                     platform::CropRect rect);
inline platform::CaptureOutcome crop_to_png(const platform::ScreenBitmap& bitmap, platform::CropRect rect) {
  return crop_to_png(bitmap.pixels(), static_cast<std::uint32_t>(bitmap.width()), rect);
}

// The whole monitor a reader shows, encoded band by band as it is read.
platform::CaptureOutcome monitor_to_png(platform::MonitorReader& monitor);

}  // namespace zarn::image
