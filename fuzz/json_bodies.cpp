// The JSON the service reads from clients: the strict reader itself, the
// capture metadata, the watermark and upload policies.
#include <cstdint>
#include <string>
#include <string_view>

#include "captures/request_bodies.h"
#include "check.h"
#include "files/upload_policy.h"
#include "json/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn::server;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto value = zarn::strict_json::parse(input);
  if (value) {
    // What was read is written and read back the same.
    auto again = zarn::strict_json::parse(value->dump());
    FUZZ_CHECK(again.has_value() && *again == *value);
  }
  // The body readers use the same reader with tighter limits: a text it
  // refuses they refuse too, so only what it takes is worth their time.
  if (value && value->is_object()) {
    if (auto metadata = read_capture_metadata(input, 256u << 20)) {
      FUZZ_CHECK(metadata->bytes >= 1 && metadata->bytes <= 256u << 20);
      FUZZ_CHECK(metadata->width >= 1 && metadata->height >= 1);
      FUZZ_CHECK((metadata->kind == zarn::server::CaptureKind::Video) == (metadata->duration_ms > 0));
    }
    if (auto watermark = read_watermark(input)) FUZZ_CHECK(watermark->text.size() <= 4 * 80);
  } else if (value) {
    FUZZ_CHECK(!read_capture_metadata(input, 256u << 20).has_value() && !read_watermark(input).has_value());
  }
  // Without the key, no policy passes, whatever its text.
  FUZZ_CHECK(!verify_upload_policy("fuzzing secret", input, 0).has_value());
  return 0;
}
