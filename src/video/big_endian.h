#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace zarn::video {

// `width` bytes at `offset` as a big-endian number; the caller has checked that they are there.
inline std::uint64_t read_big_endian(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[offset + i];
  return value;
}

}  // namespace zarn::video
