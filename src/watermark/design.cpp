/*
 * Writes the watermark design as JSON and reads it back. Reading never fails outright: unsuitable
 * input gives an empty design.
 */
#include "watermark/design.h"

#include <nlohmann/json.hpp>

namespace zarn::watermark {

std::string design_json(const Design& design) {
  nlohmann::ordered_json out;
  out["text"] = design.text;
  out["logo"] = design.logo ? nlohmann::ordered_json(*design.logo) : nlohmann::ordered_json(nullptr);
  // Invalid UTF-8 is written as the replacement character; the library's default handler would
  // throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Design read_design(std::string_view json_text) {
  // With exceptions off, broken JSON comes back as a discarded value.
  const auto parsed = nlohmann::json::parse(json_text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  Design design;
  if (auto text = parsed.find("text"); text != parsed.end()) {
    if (!text->is_string()) return {};
    design.text = text->get<std::string>();
  }
  if (auto logo = parsed.find("logo"); logo != parsed.end() && !logo->is_null()) {
    // A logo of the wrong type also drops the text already read, so no half of a design survives.
    if (!logo->is_string()) return {};
    design.logo = logo->get<std::string>();
  }
  return design;
}

}  // namespace zarn::watermark
