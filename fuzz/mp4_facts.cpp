// A recording's MP4 as read back before the upload. The file is our own
// encoder's, but a damaged or truncated one must be refused, never read
// outside its bytes.
#include <cstdint>
#include <span>

#include "check.h"
#include "video/mp4_boxes.h"
#include "video/mp4_facts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zarn::video::Bytes file(data, size);
  const std::uint8_t* end = data + size;
  for (const auto& box : zarn::video::list_boxes(file)) {
    FUZZ_CHECK(box.type.size() == 4);
    FUZZ_CHECK(box.payload.empty() || (box.payload.data() >= data && box.payload.data() + box.payload.size() <= end));
  }
  if (auto moov = zarn::video::find_box(file, "moov")) {
    FUZZ_CHECK(moov->empty() || (moov->data() >= data && moov->data() + moov->size() <= end));
  }
  if (auto facts = zarn::video::read_mp4_facts(file)) FUZZ_CHECK(facts->width > 0 && facts->height > 0);
  return 0;
}
