// The watermark design as this computer keeps it in "watermark.json".
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zarn::watermark {

struct Design {
  std::string text;
  std::optional<std::string> logo;  // data URL of a PNG or JPEG picture
  bool operator==(const Design&) const = default;
};

// {"text":…,"logo":…}, compact, in that order.
std::string design_json(const Design& design);

// A missing "text" is empty and a missing "logo" null; other keys are skipped.
// Anything that is not such an object reads as the empty design.
Design read_design(std::string_view json_text);

}  // namespace zarn::watermark
