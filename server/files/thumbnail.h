// The small picture the dashboard lists and link previews offer besides the
// capture itself, made once when the capture is confirmed.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zarn::server {

inline constexpr int thumbnail_width = 320;
// Larger pictures (beyond 16384 × 12288) get none: decoding them takes too long.
inline constexpr double max_thumbnail_source_pixels = 16384.0 * 12288.0;
// Nor do larger files, which would be held in memory whole while decoded.
inline constexpr std::size_t max_thumbnail_source_bytes = 64u << 20;

// Starts the picture library; make_thumbnail() starts it too when it has not been.
std::expected<void, std::string> prepare_thumbnails();

// A PNG `thumbnail_width` pixels wide (a narrower picture keeps its width)
// of the encoded picture `picture`; an error when it does not decode.
std::expected<std::string, std::string> make_thumbnail(std::string_view picture);

}  // namespace zarn::server
