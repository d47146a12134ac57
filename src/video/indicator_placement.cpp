/*
 * Converts the area and monitor to logical pixels, then tries the places below, above and inside
 * the area in that order.
 */
#include "video/indicator_placement.h"

#include <algorithm>

namespace zarn::video {

IndicatorPosition place_indicator(const platform::VideoArea& area, const platform::MonitorArea& monitor) {
  const double scale = monitor.scale > 0 ? monitor.scale : 1.0;
  const double left = area.x / scale;
  const double top = area.y / scale;
  const double height = area.height / scale;
  const double monitor_left = monitor.x / scale;
  const double monitor_top = monitor.y / scale;
  const double monitor_width = monitor.width / scale;
  const double monitor_height = monitor.height / scale;
  constexpr double gap = 10;

  // The outer max wins on a monitor too narrow for both gaps, keeping the left one.
  const double x = std::max(monitor_left + gap, std::min(left, monitor_left + monitor_width - indicator_width - gap));
  const double below = top + height + gap;
  if (monitor_top + monitor_height >= below + indicator_height + gap) return {x, below};
  const double above = top - gap - indicator_height;
  if (above >= monitor_top + 30) return {x, above};
  // An area filling a monitor whose top is 0 ends here, with y = 10.
  return {x, top + gap};
}

}  // namespace zarn::video
