// Capture identifiers, share parts and file keys: whatever is taken for one
// must be written back to exactly the same text.
#include <cstdint>
#include <string_view>

#include "base/identifiers.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn::server;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (is_capture_id(input)) FUZZ_CHECK(input.size() == capture_id_length);
  if (is_share(input)) FUZZ_CHECK(input.size() == share_length && input.find('/') == std::string_view::npos);
  if (auto key = parse_file_key(input)) {
    FUZZ_CHECK(is_capture_id(key->capture_id));
    FUZZ_CHECK(file_key(key->capture_id, key->role) == input);
  }
  return 0;
}
