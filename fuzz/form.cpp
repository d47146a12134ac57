// Form and query strings: what is read must survive being written again.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "http/form_fields.h"

namespace {

// Escapes each byte except letters, digits and - . _ * so that no & or = inside a name or value
// can pass for a separator: "a&b c" becomes a%26b+c.
std::string encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Made unsigned because a byte such as 0xE9 may be negative as a char, and u >> 4 would then
    // fall outside the hex table.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn::server;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto form = parse_form(input);
  if (!form) return 0;
  FUZZ_CHECK(form->size() <= max_form_fields);
  std::string again;
  for (const auto& [name, value] : *form) {
    FUZZ_CHECK(name.find('\0') == std::string::npos && value.find('\0') == std::string::npos);
    // Even a field with empty name and value writes "=", so the text is empty only before the
    // first field.
    if (!again.empty()) again += '&';
    again += encode(name) + "=" + encode(value);
  }
  auto reread = parse_form(again);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(*reread == *form);
  return 0;
}
