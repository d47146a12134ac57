/*
 * Judges which frames of a recording were off schedule when the moment of each grab is unknown.
 * The tick a frame shows bounds the span in which it was grabbed; a first pass over the frames
 * estimates the schedule's start from these spans, and a second compares each span with the moment
 * its frame was due. Scene entries are indexed by tick number, and a shown_ns of 0 is skipped as
 * no known moment.
 */
#include "frame_schedule.h"

#include <algorithm>
#include <limits>

namespace zarn::bench {
namespace {

// The first moment a later tick than `tick` was on screen for sure.
std::int64_t replaced_ns(const std::vector<TickTimes>& scene, std::int64_t tick) {
  // Ticks without a shown time are passed over. If none follows, the maximum is returned and the
  // caller's limit of two periods decides.
  for (auto next = static_cast<std::size_t>(tick) + 1; next < scene.size(); ++next)
    if (scene[next].shown_ns != 0) return scene[next].shown_ns;
  return std::numeric_limits<std::int64_t>::max();
}

// The first moment `tick` may have been on screen.
std::int64_t appeared_ns(const std::vector<TickTimes>& scene, std::int64_t tick) {
  if (tick < 0 || static_cast<std::size_t>(tick) >= scene.size()) return 0;
  return scene[static_cast<std::size_t>(tick)].sent_ns;
}

}  // namespace

ScheduleCheck check_schedule(const std::vector<std::int64_t>& ticks_shown, const std::vector<TickTimes>& scene,
                             std::int64_t period_ns) {
  ScheduleCheck check;
  if (ticks_shown.empty()) return check;
  std::vector<std::int64_t> from(ticks_shown.size()), until(ticks_shown.size()), starts(ticks_shown.size());
  for (std::size_t i = 0; i < ticks_shown.size(); ++i) {
    from[i] = appeared_ns(scene, ticks_shown[i]);
    until[i] = std::min(replaced_ns(scene, ticks_shown[i]), from[i] + 2 * period_ns);
    // With a period of 100, frame 3 and a span of 290 to 330, the middle is 310 and this frame's
    // guess at the start is 10.
    starts[i] = (from[i] + until[i]) / 2 - static_cast<std::int64_t>(i) * period_ns;
  }
  std::vector<std::int64_t> sorted = starts;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const std::int64_t start = sorted[sorted.size() / 2];
  for (std::size_t i = 0; i < ticks_shown.size(); ++i) {
    const std::int64_t due = start + static_cast<std::int64_t>(i) * period_ns;
    // With a period of 100 and a frame due at 300, a span starting at 360 is late and one ending
    // at 240 is early; exactly 50 off is neither.
    const bool late = from[i] - due > period_ns / 2;
    const bool early = due - until[i] > period_ns / 2;
    const bool repeated = i > 0 && ticks_shown[i] == ticks_shown[i - 1] &&
                          replaced_ns(scene, ticks_shown[i]) < due - period_ns / 2;
    check.late += late;
    check.early += early;
    check.repeated += repeated;
    // A frame that is both late and repeated counts once here, so this can be less than the sum of
    // the two.
    check.late_or_repeated += late || repeated;
  }
  check.last_grab_ns = (from.back() + until.back()) / 2;
  return check;
}

}  // namespace zarn::bench
