/*
 * Parses JSON text while watching the parser's events for repeated keys, and words the errors for
 * records whose keys are missing or of the wrong type.
 */
#include "cloud/json_reader.h"

#include <set>
#include <vector>

namespace zarn::cloud::detail {

std::expected<nlohmann::json, std::string> parse_strict(std::string_view text) {
  using nlohmann::json;
  // One set of seen keys per object still open, innermost last: {"a":{"a":1}} is fine,
  // {"a":1,"a":2} is a duplicate.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  // A separate flag, because the repeated key may itself be the empty string.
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
    return true;
  };
  try {
    json value = json::parse(text.begin(), text.end(), watch);
    // Checked only once the whole text has parsed, so a syntax error is reported in preference to
    // a duplicate.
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

}  // namespace zarn::cloud::detail
