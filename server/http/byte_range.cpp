/*
 * Reads a Range header against a file's size and yields one inclusive part, an unsatisfiable
 * range, or the default for a header to ignore. Several ranges at once are ignored too.
 */
#include "http/byte_range.h"

#include <charconv>
#include <optional>

namespace zarn::server {
namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  // Nineteen digits always fit in 64 bits, so overflow cannot occur.
  if (text.empty() || text.size() > 19) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

ByteRange parse_byte_range(std::string_view header, std::uint64_t size) {
  constexpr std::string_view unit = "bytes=";
  // Anything not understood is ignored, as RFC 9110 allows: the whole file is sent.
  if (!header.starts_with(unit)) return {};
  const std::string_view range_set = header.substr(unit.size());
  if (range_set.find(',') != std::string_view::npos) return {};
  const std::size_t dash = range_set.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view from = range_set.substr(0, dash);
  const std::string_view to = range_set.substr(dash + 1);
  if (from.empty()) {
    // The last n bytes.
    const auto suffix = number(to);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {ByteRange::Kind::Unsatisfiable};
    // Of 1000 bytes, "-200" gives 800 to 999, and "-5000" gives the whole file, 0 to 999.
    return {ByteRange::Kind::Part, size - std::min(*suffix, size), size - 1};
  }
  const auto first = number(from);
  if (!first) return {};
  // An empty file has no last byte, and 0 - 1 would wrap; the test against size below then refuses
  // it.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!to.empty()) {
    const auto given = number(to);
    if (!given || *given < *first) return {};
    // An end past the file is cut: "900-5000" of 1000 bytes gives 900 to 999.
    last = std::min(*given, last);
  }
  if (*first >= size) return {ByteRange::Kind::Unsatisfiable};
  return {ByteRange::Kind::Part, *first, last};
}

}  // namespace zarn::server
