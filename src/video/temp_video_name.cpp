/*
 * Formats sixteen bytes as a UUID inside a video file name.
 */
#include "video/temp_video_name.h"

namespace zarn::video {

std::string temp_video_name(std::array<std::uint8_t, 16> bytes) {
  // Only the high four bits are replaced: 0xff becomes 0x4f.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  constexpr char digits[] = "0123456789abcdef";
  std::string name = "screen-zarn-";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) name += '-';
    name += digits[bytes[i] >> 4];
    name += digits[bytes[i] & 0x0f];
  }
  return name + ".mp4";
}

}  // namespace zarn::video
