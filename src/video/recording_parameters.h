#pragma once
#include <cstdint>

namespace zarn::video {

// Every recording has the same length: 105 frames at 15 per second.
inline constexpr std::int32_t video_frames_per_second = 15;
inline constexpr std::int64_t video_frame_count = 105;
inline constexpr std::int32_t video_seconds = 7;

// The smallest side a recording may have; both sides are even.
inline constexpr std::int32_t minimum_video_side = 16;

// The highest bit rate a recording of this size may use: 0.2 bit per pixel
// and frame, between 1000000 and 8000000 bits per second.
std::int64_t bit_rate_ceiling(std::int32_t width, std::int32_t height);

}  // namespace zarn::video
