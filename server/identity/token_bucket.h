// A standard token bucket: holds up to `burst` tokens, gains `per_hour` an
// hour, and each admitted event takes one.
#pragma once

#include <chrono>

#include "base/service_settings.h"

namespace zarn::server {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  TokenBucket(RateLimit limit, Clock::time_point now) : limit_(limit), tokens_(limit.burst), updated_(now) {}

  // Takes a token: zero when one was there, else how long until one is (at
  // least a second), and nothing is taken.
  std::chrono::seconds take(Clock::time_point now);
  // Whether the bucket is back to full, so that forgetting it changes nothing.
  bool full(Clock::time_point now);

 private:
  void refill(Clock::time_point now);

  RateLimit limit_;
  double tokens_;
  Clock::time_point updated_;
};

}  // namespace zarn::server
