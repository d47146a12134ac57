/*
 * Turns urlencoded text into decoded name and value pairs. parse_form cuts the text at its
 * separators first and decodes each side afterwards, so an escaped "&" or "=" stays part of its
 * value.
 */
#include "http/form_fields.h"

namespace zarn::server {
namespace {

// Gives -1 for anything but a hex digit, which percent_decode turns into a failure.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, PlusSign plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie within the text: "%4" fails here, while "%41" gives 4 * 16 + 1 = 65,
      // an "A".
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '\0') {
      return std::nullopt;
    } else if (c == '+' && plus == PlusSign::Space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::expected<FormFields, FormError> parse_form(std::string_view text) {
  FormFields fields;
  while (!text.empty()) {
    const std::size_t end = text.find('&');
    const std::string_view pair = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (pair.empty()) continue;
    // Checked before adding, so 256 pairs pass and the next non-empty one fails.
    if (fields.size() == max_form_fields) return std::unexpected(FormError::TooManyFields);
    const std::size_t eq = pair.find('=');
    auto name = percent_decode(pair.substr(0, eq), PlusSign::Space);
    auto value = eq == std::string_view::npos ? std::optional<std::string>("")
                                              : percent_decode(pair.substr(eq + 1), PlusSign::Space);
    if (!name || !value) return std::unexpected(FormError::BadEscape);
    fields.emplace_back(std::move(*name), std::move(*value));
  }
  return fields;
}

// The view points into fields and must not outlive it.
std::optional<std::string_view> first_value(const FormFields& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace zarn::server
