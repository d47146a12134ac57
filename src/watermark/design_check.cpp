#include "watermark/design_check.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "image/png.h"
#include "watermark/unicode_text.h"

namespace zarn::watermark {

namespace {

// "The watermark text can be at most {} characters." with the limit filled in.
std::string text_limit_message(std::size_t limit) {
  return "The watermark text can be at most " + std::to_string(limit) + " characters.";
}

std::expected<void, std::string> check_text(const std::string& text) {
  // Counts Unicode characters, not bytes, so accented letters do not use up the limit faster.
  if (scalar_count(text) > max_text_characters) {
    return std::unexpected(text_limit_message(max_text_characters));
  }
  return {};
}

std::expected<void, std::string> check_logo(const std::string& logo) {
  if (scalar_count(logo) > max_logo_characters) {
    return std::unexpected(std::string("That logo file is too large. Please use one under 2 MB."));
  }
  // Only the declared type is compared; the picture data behind it is not decoded here.
  if (!logo.starts_with("data:image/png;") && !logo.starts_with("data:image/jpeg;")) {
    return std::unexpected(std::string("The logo must be a PNG or JPEG picture."));
  }
  return {};
}

// Width times height as the header states it, read before decoding: a small
// file can claim a picture far too large to unpack.
bool has_png_signature(std::span<const std::uint8_t> png) {
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return png.size() >= sizeof signature && std::equal(std::begin(signature), std::end(signature), png.begin());
}

// Width times height as the header states it, read before decoding: a small
// file can claim a picture far too large to unpack.
std::optional<std::uint64_t> claimed_pixels(std::span<const std::uint8_t> png) {
  // The width at 16 and the height at 20 follow the 8-byte signature and the first chunk's length
  // and type, so 24 bytes cover both.
  if (png.size() < 24) return std::nullopt;
  auto read32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           png[at + 3];
  };
  // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and slip under the limit.
  return std::uint64_t{read32(16)} * read32(20);
}

std::expected<void, std::string> check_stamp(std::span<const std::uint8_t> stamp) {
  const std::string too_large = "The watermark is too large.";
  const std::string empty = "The watermark is empty.";
  if (stamp.size() > max_stamp_bytes) return std::unexpected(too_large);
  // No bytes, or a head that claims no pixels, is an empty watermark rather
  // than a broken picture, whatever the decoder would say of it.
  if (stamp.empty()) return std::unexpected(empty);
  const auto claimed = claimed_pixels(stamp);
  if (claimed && *claimed == 0 && has_png_signature(stamp)) return std::unexpected(empty);
  if (claimed.value_or(0) > max_stamp_pixels) return std::unexpected(too_large);
  const auto picture = image::decode_png_rgba(stamp);
  if (!picture) return std::unexpected(picture.error());
  if (picture->width == 0 || picture->height == 0) return std::unexpected(empty);
  return {};
}

}  // namespace

std::expected<void, std::string> check_design(const Design& design,
                                              std::optional<std::span<const std::uint8_t>> stamp) {
  // A failed result is returned as it is, which skips the later checks.
  if (auto text = check_text(design.text); !text) return text;
  if (design.logo) {
    if (auto logo = check_logo(*design.logo); !logo) return logo;
  }
  if (stamp) return check_stamp(*stamp);
  return {};
}

}  // namespace zarn::watermark
