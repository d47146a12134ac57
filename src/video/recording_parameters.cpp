/*
 * Derives the highest bit rate from the picture size and keeps it within fixed bounds.
 */
#include "video/recording_parameters.h"

#include <algorithm>

namespace zarn::video {

std::int64_t bit_rate_ceiling(std::int32_t width, std::int32_t height) {
  // Widened before multiplying to avoid 32-bit overflow; a negative side counts as 0 and ends at
  // the lower bound.
  const std::int64_t pixels = std::int64_t{std::max(width, 0)} * std::max(height, 0);
  // 1280 x 720 gives 921600 * 15 / 5 = 2764800.
  return std::clamp<std::int64_t>(pixels * video_frames_per_second / 5, 1000000, 8000000);
}

}  // namespace zarn::video
