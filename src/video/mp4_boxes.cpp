/*
 * Walks the boxes of one level without copying: types and payloads are views into the given bytes,
 * which must outlive them. Nested boxes are found by passing a payload back in.
 */
#include "video/mp4_boxes.h"

#include "video/big_endian.h"

namespace zarn::video {

std::vector<Mp4Box> list_boxes(Bytes range) {
  std::vector<Mp4Box> boxes;
  std::size_t at = 0;
  while (range.size() - at >= 8) {
    const std::size_t left = range.size() - at;
    const std::uint64_t size32 = read_big_endian(range, at, 4);
    std::uint64_t size = size32;
    std::size_t header = 8;
    if (size32 == 1) {
      if (left < 16) break;
      size = read_big_endian(range, at + 8, 8);
      header = 16;
    } else if (size32 == 0) {
      size = left;
    }
    // Keeps the payload inside the range and each step at least 8 bytes long; the boxes found
    // before a bad size are still returned.
    if (size > left || size < header) break;
    const auto* type = reinterpret_cast<const char*>(range.data() + at + 4);
    boxes.push_back(Mp4Box{std::string_view(type, 4), range.subspan(at + header, size - header)});
    at += size;
  }
  return boxes;
}

std::optional<Bytes> find_box(Bytes range, std::string_view type) {
  for (const Mp4Box& box : list_boxes(range)) {
    if (box.type == type) return box.payload;
  }
  return std::nullopt;
}

}  // namespace zarn::video
