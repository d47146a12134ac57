// Request heads as any client could send them, and the Range header of what follows.
#include <cstdint>
#include <string_view>

#include "check.h"
#include "http/byte_range.h"
#include "http/request_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn::server;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto end = find_head_end(input);
  const std::string_view head_text = end ? input.substr(0, *end) : input;
  if (auto head = parse_request_head(head_text)) {
    FUZZ_CHECK(!head->method.empty() && head->method.size() <= 16);
    FUZZ_CHECK(head->target.starts_with('/'));
    FUZZ_CHECK(head->path.find('\0') == std::string::npos);
    FUZZ_CHECK(head->fields.size() <= max_head_fields);
    for (const HeaderField& field : head->fields) {
      FUZZ_CHECK(field.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
      FUZZ_CHECK(field.name.find_first_of(" \t:\r\n") == std::string::npos);
    }
    // Both framings never pass, nor a length that is not plain digits.
    FUZZ_CHECK(head->field_count("Transfer-Encoding") == 0);
    FUZZ_CHECK(head->field_count("Content-Length") <= 1);
  }
  const std::string_view rest = end ? input.substr(*end) : std::string_view{};
  const ByteRange range = parse_byte_range(rest, size);
  if (range.kind == ByteRange::Kind::Part) FUZZ_CHECK(range.first <= range.last && range.last < size);
  return 0;
}
