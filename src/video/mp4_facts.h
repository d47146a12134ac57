#pragma once
#include <cstdint>
#include <optional>

#include "video/mp4_boxes.h"

namespace zarn::video {

// What the upload needs to know about a finished recording.
struct Mp4Facts {
  std::uint64_t duration_ms = 0;
  std::uint16_t width = 0;   // of the first track with a picture size
  std::uint16_t height = 0;
  friend bool operator==(const Mp4Facts&, const Mp4Facts&) = default;
};

// Reads the duration from moov/mvhd (version 0 or 1) and the size from the
// first track whose tkhd gives a width and a height that are both non-zero, so
// that a sound track before the video is passed over. None when either is
// missing or the time scale is 0. A duration too long for milliseconds in 64
// bits comes out as the largest value rather than wrapped.
std::optional<Mp4Facts> read_mp4_facts(Bytes file);

}  // namespace zarn::video
