#pragma once
#include <chrono>
#include <cstdint>

namespace zarn::video {

// The monotonic clock that frames are paced by; tests bring one of their own.
class PacingClock {
 public:
  virtual ~PacingClock() = default;
  // Time since some fixed instant; never goes back and ignores changes of the wall clock.
  virtual std::chrono::nanoseconds now() = 0;
  virtual void sleep_until(std::chrono::nanoseconds instant) = 0;
};

// std::chrono::steady_clock, which is CLOCK_MONOTONIC on Linux.
PacingClock& steady_pacing_clock();

// When frame `index` is due after the recording's start:
// index * 1000000000 / frames_per_second nanoseconds, rounded down, so that
// rounding never adds up over the frames.
std::chrono::nanoseconds frame_due(std::int64_t index, std::int32_t frames_per_second);

}  // namespace zarn::video
