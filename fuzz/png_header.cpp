// The header check of a picture the editor page sends back.
#include <cstdint>
#include <cstring>
#include <span>

#include "annotate/png_header.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto picture = zarn::annotated_png_size(std::span(data, size));
  if (picture) {
    FUZZ_CHECK(size >= zarn::smallest_annotated_png && std::memcmp(data, signature, 8) == 0);
    FUZZ_CHECK(picture->width > 0 && picture->height > 0);
  }
  return 0;
}
