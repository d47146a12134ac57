#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace zarn::video {

// "screen-zarn-" + the version-4 UUID made of these random bytes (lower-case
// hexadecimal with hyphens, 36 characters) + ".mp4".
std::string temp_video_name(std::array<std::uint8_t, 16> random_bytes);

}  // namespace zarn::video
