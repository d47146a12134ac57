/*
 * Checks place_indicator against a table of areas and monitors. Areas and monitors are given in
 * pixels, the expected position in logical pixels, that is, divided by the monitor's scale. The
 * cases sit in pairs on either side of a limit, so a change of one pixel in a margin shows up.
 */
#include <gtest/gtest.h>

#include "video/indicator_placement.h"

namespace {

using zarn::platform::MonitorArea;
using zarn::platform::VideoArea;
using zarn::video::IndicatorPosition;
using zarn::video::place_indicator;

TEST(IndicatorPlacement, FollowsTheAreaAndKeepsToTheMonitor) {
  const MonitorArea full_hd{0, 0, 1920, 1080, 1.0};
  const MonitorArea left_of_primary{-1920, 0, 1920, 1080, 1.0};
  const MonitorArea four_k_at_150{0, 0, 3840, 2160, 1.5};
  const MonitorArea right_of_scaled{3840, 0, 2560, 1440, 1.0};
  // The numbers fit an indicator of 210 x 36 with a gap of 10. An area ending at 1024 puts it at
  // 1034, ending at 1070, 10 short of the bottom; one pixel more and it goes to 601 - 46 = 555. At
  // the right edge, x is 1920 - 10 - 210 = 1700.
  const struct {
    const char* name;
    VideoArea area;
    MonitorArea monitor;
    IndicatorPosition expected;
  } cases[] = {
      {"under the area, from its left edge", {300, 200, 640, 360}, full_hd, {300, 570}},
      {"under the area with exactly 10 to spare", {300, 600, 640, 424}, full_hd, {300, 1034}},
      {"one pixel less and it goes above", {300, 601, 640, 424}, full_hd, {300, 555}},
      {"area in the bottom 60 pixels: 46 above its top", {100, 1020, 400, 60}, full_hd, {100, 974}},
      {"above with exactly 30 from the monitor's top", {300, 76, 640, 1000}, full_hd, {300, 30}},
      {"no room above or below: inside the area's top", {300, 75, 640, 1000}, full_hd, {300, 85}},
      {"the whole monitor: 10 below its top, inside", {0, 0, 1920, 1080}, full_hd, {10, 10}},
      {"touching the right edge: 10 from it", {1800, 200, 120, 100}, full_hd, {1700, 310}},
      {"just fits at the area's left edge", {1700, 200, 220, 100}, full_hd, {1700, 310}},
      {"touching the left edge: 10 from it", {0, 200, 120, 100}, full_hd, {10, 310}},
      {"monitor left of the primary one", {-1900, 100, 400, 300}, left_of_primary, {-1900, 410}},
      {"monitor left of the primary one, area at its right edge", {-100, 100, 100, 100}, left_of_primary,
       {-220, 210}},
      {"150 %: logical pixels", {600, 300, 1200, 600}, four_k_at_150, {400, 610}},
      {"150 %: at the right edge", {3600, 300, 240, 600}, four_k_at_150, {2340, 610}},
      {"150 %: at the bottom", {600, 2070, 400, 90}, four_k_at_150, {400, 1334}},
      {"150 %: the whole monitor", {0, 0, 3840, 2160}, four_k_at_150, {10, 10}},
      {"a monitor right of a scaled one", {4000, 1400, 200, 40}, right_of_scaled, {4000, 1354}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the monitor's own scale counts: at 1.5 an x of 600 becomes 400, while 4000 on the
    // unscaled monitor beside it stays 4000.
    const IndicatorPosition at = place_indicator(c.area, c.monitor);
    EXPECT_DOUBLE_EQ(at.x, c.expected.x);
    EXPECT_DOUBLE_EQ(at.y, c.expected.y);
  }
}

}  // namespace
