// The limits every stored design passes, whether the user or the account sent it.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "watermark/design.h"

namespace zarn::watermark {

inline constexpr std::size_t max_text_characters = 80;
inline constexpr std::size_t max_logo_characters = 0x300000;
inline constexpr std::size_t max_stamp_bytes = 0x400000;
// A stamp is 124 pixels high and a few thousand wide; this bounds what decoding one may allocate.
inline constexpr std::uint64_t max_stamp_pixels = 16u << 20;

// The first limit the design breaks, as the message the user reads, checked
// in the order text, logo, stamp. The stamp must decode as a PNG.
std::expected<void, std::string> check_design(const Design& design, std::optional<std::span<const std::uint8_t>> stamp);

}  // namespace zarn::watermark
