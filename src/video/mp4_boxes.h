#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zarn::video {

using Bytes = std::span<const std::uint8_t>;

struct Mp4Box {
  std::string_view type;  // four characters, pointing into the walked bytes
  Bytes payload;          // what follows the box's header
};

// The boxes that lie one after another in `range`, from its start. Each begins
// with a big-endian 32-bit size and a four-character type; size 1 means a
// 64-bit size follows (a 16-byte header), size 0 means the box runs to the end
// of the range, any other size counts from the box's first byte. The walk
// stops at the first box that would end beyond the range or before the end of
// its own header, and when fewer than 8 bytes remain.
std::vector<Mp4Box> list_boxes(Bytes range);

// The payload of the first box of `type` found by that walk.
std::optional<Bytes> find_box(Bytes range, std::string_view type);

}  // namespace zarn::video
