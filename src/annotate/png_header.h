#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace zarn {

inline constexpr std::size_t largest_annotated_png = 20971520;  // 20 MiB
inline constexpr std::size_t smallest_annotated_png = 24;

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PngSize&, const PngSize&) = default;
};

// The size an edited picture's IHDR states, when the bytes are within the
// limits, start with the PNG signature and an IHDR of non-zero size. The
// bytes are not decoded: the service and the viewers read them as they are.
std::optional<PngSize> annotated_png_size(std::span<const std::uint8_t> bytes);

}  // namespace zarn
