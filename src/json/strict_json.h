// Strict JSON reading, shared by the program (answers of the services, the
// state file) and zarn-cloud (request bodies): both refuse what a lenient
// reader would guess at, and what would cost far more to read than it weighs.
#pragma once

#include <cstddef>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zarn::strict_json {

// Deeper than any record the program or the service exchanges, shallow enough
// that a hostile text of brackets is refused before the parser builds anything.
inline constexpr int default_max_depth = 32;

struct Limits {
  int max_depth = default_max_depth;
  // Arrays, objects and scalars together; a reader of small records can refuse
  // texts whose values would cost many times their size in memory.
  std::size_t max_values = std::numeric_limits<std::size_t>::max();
};

// Parses one JSON value. A key given twice in any object is an error, as is
// anything but white space after the value (a NUL byte included), nesting
// deeper than the limit, or more values than it allows. The error is a short
// description.
std::expected<nlohmann::json, std::string> parse(std::string_view text, const Limits& limits = {});

// "expected {what} at {key}" style descriptions for the record readers.
std::string missing_key(std::string_view record, std::string_view key);
std::string wrong_type(std::string_view record, std::string_view key, std::string_view expected);

}  // namespace zarn::strict_json
