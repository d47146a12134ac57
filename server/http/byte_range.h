// A single byte range of a "Range: bytes=…" request header, so that browsers
// can seek in a shared video without fetching all of it.
#pragma once

#include <cstdint>
#include <string_view>

namespace zarn::server {

struct ByteRange {
  enum class Kind {
    Whole,          // no usable range: send the whole file (also for several ranges)
    Part,           // send [first, last]
    Unsatisfiable,  // the range lies beyond the file: 416
  };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

ByteRange parse_byte_range(std::string_view header, std::uint64_t size);

}  // namespace zarn::server
