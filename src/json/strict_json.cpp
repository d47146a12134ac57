/*
 * Parses JSON in two steps: a character scan first refuses NUL bytes, deep nesting and too many
 * values, then nlohmann's parser builds the value while a callback watches for repeated keys. The
 * scan checks no grammar, so malformed text can pass it and is left to the parser, whose exception
 * becomes the returned error. Two small helpers word the errors of record readers.
 */
#include "json/strict_json.h"

#include <optional>
#include <set>
#include <vector>

namespace zarn::strict_json {
namespace {

// One pass over the text, before nlohmann's parser sees it: the parser
// allocates for every level and value it meets, and takes a NUL byte for the
// end of the input, so `{…}\0garbage` would read as `{…}`. No JSON text holds
// a raw NUL, inside a string or out.
std::optional<std::string> prescan(std::string_view text, const Limits& limits) {
  int depth = 0;
  // Starts at 1 for the outermost value; each opening bracket and each comma outside strings adds
  // one, so `[1,2]` gives 1 + 1 + 1 = 3: the array and its two numbers.
  std::size_t values = 1;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (c == '\0') return "a NUL byte in the text";
    if (in_string) {
      // The character after a backslash is passed over, so `\"` does not end the string, while the
      // quote after `\\` does.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limits.max_depth) return "nesting deeper than " + std::to_string(limits.max_depth) + " levels";
        if (++values > limits.max_values) return "more than " + std::to_string(limits.max_values) + " values";
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case ',':
        if (++values > limits.max_values) return "more than " + std::to_string(limits.max_values) + " values";
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<nlohmann::json, std::string> parse(std::string_view text, const Limits& limits) {
  using nlohmann::json;
  if (auto refused = prescan(text, limits)) return std::unexpected(std::move(*refused));
  // One set per open object, innermost last, so `{"a":{"a":1}}` passes and `{"a":1,"a":2}` is
  // refused.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  // A flag of its own, because the repeated key may be the empty string.
  bool has_duplicate = false;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
            !has_duplicate) {
          has_duplicate = true;
          duplicate = parsed.get<std::string>();
        }
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      default:
        break;
    }
    // Returning false would drop the value from the result.
    return true;
  };
  try {
    json value = json::parse(text.begin(), text.end(), watch);
    if (has_duplicate) return std::unexpected("duplicate key \"" + duplicate + "\"");
    return value;
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string missing_key(std::string_view record, std::string_view key) {
  return std::string(record) + " has no \"" + std::string(key) + "\"";
}

std::string wrong_type(std::string_view record, std::string_view key, std::string_view expected) {
  return std::string(record) + ": \"" + std::string(key) + "\" is not " + std::string(expected);
}

}  // namespace zarn::strict_json
