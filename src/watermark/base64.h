// Standard base64 (RFC 4648 alphabet, "=" padding), the form the stamp travels in.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::watermark {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// None unless the text is whole groups of four characters of the alphabet,
// padded with "=" only at the end.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace zarn::watermark
