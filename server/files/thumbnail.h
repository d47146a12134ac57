// The small picture the dashboard lists and link previews offer besides the
// capture itself, made once when the capture is confirmed.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zarn::server {

inline constexpr int thumbnail_width = 320;

// A PNG `thumbnail_width` pixels wide (a narrower picture keeps its width)
// of the encoded picture `picture`; an error when it does not decode.
std::expected<std::string, std::string> make_thumbnail(std::string_view picture);

}  // namespace zarn::server
