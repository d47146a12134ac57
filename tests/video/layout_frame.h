// What a frame of an area should show of the two outputs of shown_outputs.h,
// the area being in pixels of the layout at scale 2: the first output's
// pixels each fill 2 x 2 of them, the second's (from 1280 on) one.
#pragma once
#include <cstring>
#include <span>
#include <vector>

#include "platform/video_recorder.h"
#include "shown_outputs.h"

namespace zarn::test {

inline std::size_t wrong_layout_pixels(std::span<const std::uint8_t> frame, const platform::VideoArea& area,
                                       const std::vector<std::vector<std::uint8_t>>& patterns) {
  std::size_t wrong = 0;
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x) {
      const int lx = area.x + x, ly = area.y + y;
      const bool second = lx >= 1280;
      const ShownOutput& output = shown[second ? 1 : 0];
      const int px = second ? lx - 1280 : lx / 2, py = second ? ly : ly / 2;
      const std::uint8_t* want = &patterns[second ? 1 : 0][(static_cast<std::size_t>(py) * output.width + px) * 4];
      if (std::memcmp(&frame[(static_cast<std::size_t>(y) * area.width + x) * 4], want, 3) != 0) ++wrong;
    }
  return wrong;
}

}  // namespace zarn::test
