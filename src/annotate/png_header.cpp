/*
 * Reads the width and height from a PNG's first 24 bytes, after checking the total length, the
 * signature and the first chunk's type.
 */
#include "annotate/png_header.h"

#include <algorithm>
#include <array>

namespace zarn {

namespace {

constexpr std::array<std::uint8_t, 8> png_signature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

std::uint32_t big_endian_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
         std::uint32_t{bytes[offset + 2]} << 8 | std::uint32_t{bytes[offset + 3]};
}

}  // namespace

std::optional<PngSize> annotated_png_size(std::span<const std::uint8_t> bytes) {
  // The lower limit must be checked first: the fixed offsets below reach up to byte 23.
  if (bytes.size() > largest_annotated_png || bytes.size() < smallest_annotated_png) return std::nullopt;
  if (!std::equal(png_signature.begin(), png_signature.end(), bytes.begin())) return std::nullopt;
  if (bytes[12] != 'I' || bytes[13] != 'H' || bytes[14] != 'D' || bytes[15] != 'R') return std::nullopt;
  // Eight signature, four length and four type bytes put the width at 16 and the height at 20; 00
  // 00 04 4C reads as 1100.
  const PngSize size{big_endian_at(bytes, 16), big_endian_at(bytes, 20)};
  if (size.width == 0 || size.height == 0) return std::nullopt;
  return size;
}

}  // namespace zarn
