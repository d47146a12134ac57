#pragma once
#include "platform/shell.h"
#include "platform/video_recorder.h"

namespace zarn::video {

// The recording indicator's size in logical pixels.
inline constexpr double indicator_width = 210;
inline constexpr double indicator_height = 36;

struct IndicatorPosition {
  double x = 0;  // logical pixels
  double y = 0;
  friend bool operator==(const IndicatorPosition&, const IndicatorPosition&) = default;
};

// Where the indicator goes beside the recorded area (physical pixels) on its
// monitor, in the monitor's logical pixels: from the area's left edge but 10
// pixels inside the monitor's left and right edges; 10 pixels under the area
// when it fits there with 10 to spare, else 10 above it when that keeps 30
// from the monitor's top, else 10 pixels inside the area's top, where it is
// recorded too.
IndicatorPosition place_indicator(const platform::VideoArea& area, const platform::MonitorArea& monitor);

}  // namespace zarn::video
