#pragma once
#include <cstdint>
#include <vector>

#include "page_drawer.h"

namespace zarn::bench {

// How well a recording kept to its schedule of one frame per period, judged
// from the tick each decoded frame shows and from when the scene really
// showed that tick, so that the scene's own stalls are not blamed on the recorder.
struct ScheduleCheck {
  int late = 0;      // grabbed more than half a period after it was due
  int early = 0;     // grabbed more than half a period before it was due
  int repeated = 0;  // shows the previous frame's tick although a newer one was on screen well before it was due
  int late_or_repeated = 0;
  std::int64_t last_grab_ns = 0;  // the middle of the span in which the last frame was grabbed
};

// Each frame was grabbed while its tick was on screen: between the moment the
// tick may have appeared and the moment the next one surely had. The
// schedule's start is the median over the frames of (the middle of that span)
// - i periods, so that a few frames off schedule do not move it; a frame
// counts as late or early only when its whole span lies more than half a
// period off.
ScheduleCheck check_schedule(const std::vector<std::int64_t>& ticks_shown, const std::vector<TickTimes>& scene,
                             std::int64_t period_ns);

}  // namespace zarn::bench
