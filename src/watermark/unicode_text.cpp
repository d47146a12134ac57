/*
 * Counts and trims UTF-8 by whole characters, classing bytes by their high bits. Trimming decodes
 * one character at a time, forwards and then backwards, until each side meets one that is not
 * white space. Malformed bytes are tolerated, not reported.
 */
#include "watermark/unicode_text.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace zarn::watermark {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The scalar value of the sequence that starts at `at` and spans `length` bytes.
char32_t decode(std::string_view text, std::size_t at, std::size_t length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (length == 1) return lead;
  // The shift leaves the lead's payload bits: for C2 A0, 0x7F >> 2 is 0x1F, the lead gives 2, and
  // 2 << 6 | 0x20 is 0xA0, a no-break space.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return value;
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  // A stray continuation byte or impossible lead counts as one byte, so the forward scan still
  // advances.
  return 1;
}

}  // namespace

std::size_t scalar_count(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(
      utf8.begin(), utf8.end(), [](char byte) { return !is_continuation(static_cast<unsigned char>(byte)); }));
}

std::string trim_white_space(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    // The cap keeps decode inside the view when the last sequence is cut short.
    const std::size_t length = std::min(sequence_length(static_cast<unsigned char>(utf8[begin])), utf8.size() - begin);
    if (!is_white_space(decode(utf8, begin, length))) break;
    begin += length;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(utf8[start]))) --start;
    if (!is_white_space(decode(utf8, start, end - start))) break;
    end = start;
  }
  return std::string(utf8.substr(begin, end - begin));
}

}  // namespace zarn::watermark
