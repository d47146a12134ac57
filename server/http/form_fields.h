// application/x-www-form-urlencoded: query strings and the bodies of the
// sign-in and token forms.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::server {

// Name and value pairs in the order they came; a name may repeat.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// More pairs than any form of the service has, by far.
inline constexpr std::size_t max_form_fields = 256;

// Whether "+" stands for a space (forms and queries) or for itself (paths).
enum class PlusSign { Space, Literal };

// Decodes %XX escapes; a "%" not followed by two hex digits is an error, and
// so is a NUL, escaped or not.
std::optional<std::string> percent_decode(std::string_view text, PlusSign plus);

enum class FormError { BadEscape, TooManyFields };

// Splits at "&" and the first "=" of each pair, then decodes both sides.
// Empty pairs are skipped; a pair without "=" has an empty value.
std::expected<FormFields, FormError> parse_form(std::string_view text);

// The first value of a name, if the form has it.
std::optional<std::string_view> first_value(const FormFields& fields, std::string_view name);

}  // namespace zarn::server
