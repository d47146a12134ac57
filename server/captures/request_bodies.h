// The JSON bodies clients send to the capture API, read into records or
// refused with the sentence the client is answered with.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "records/storage.h"

namespace zarn::server {

// What POST /v1/captures announces.
struct CaptureMetadata {
  CaptureKind kind = CaptureKind::Picture;
  std::uint64_t bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t taken_at = 0;     // milliseconds
  std::uint64_t duration_ms = 0;  // video only
};

inline constexpr std::uint64_t max_dimension = 1u << 16;
inline constexpr std::uint64_t max_duration_ms = 24ull * 3600 * 1000;
inline constexpr std::size_t max_watermark_text = 80;          // characters
inline constexpr std::size_t max_logo_bytes = 3'145'728;       // of the data URL
inline constexpr std::size_t max_stamp_png_bytes = 4'194'304;  // decoded

std::expected<CaptureMetadata, std::string> read_capture_metadata(std::string_view body, std::uint64_t max_bytes);

// The body of PUT /v1/watermark; absent keys are empty.
std::expected<StoredWatermark, std::string> read_watermark(std::string_view body);

}  // namespace zarn::server
