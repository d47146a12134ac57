// Text rules that count what a user sees as characters, not the bytes of UTF-8.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace zarn::watermark {

// The number of Unicode scalar values in UTF-8 text (continuation bytes are not counted).
std::size_t scalar_count(std::string_view utf8);

// The text without the characters of the Unicode White_Space property at either end.
std::string trim_white_space(std::string_view utf8);

}  // namespace zarn::watermark
