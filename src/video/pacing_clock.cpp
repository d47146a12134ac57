/*
 * Supplies the real clock behind the pacing interface and the time at which each frame is due.
 */
#include "video/pacing_clock.h"

#include <thread>

namespace zarn::video {
namespace {

class SteadyPacingClock final : public PacingClock {
 public:
  std::chrono::nanoseconds now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
  void sleep_until(std::chrono::nanoseconds instant) override {
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(instant)));
  }
};

}  // namespace

PacingClock& steady_pacing_clock() {
  // One shared instance, made on the first call; callers hold a reference and never delete it.
  static SteadyPacingClock clock;
  return clock;
}

std::chrono::nanoseconds frame_due(std::int64_t index, std::int32_t frames_per_second) {
  // Multiplying before dividing keeps frame 3 at 15 per second on exactly 200000000 ns, where
  // three rounded steps of 66666666 would fall short. The rate must not be 0.
  return std::chrono::nanoseconds(index * 1000000000 / frames_per_second);
}

}  // namespace zarn::video
