#include "identity/token_bucket.h"

#include <algorithm>
#include <cmath>

namespace zarn::server {

void TokenBucket::refill(Clock::time_point now) {
  if (now <= updated_) return;
  const double hours = std::chrono::duration<double>(now - updated_).count() / 3600.0;
  tokens_ = std::min<double>(limit_.burst, tokens_ + hours * limit_.per_hour);
  updated_ = now;
}

std::chrono::seconds TokenBucket::take(Clock::time_point now) {
  refill(now);
  if (tokens_ >= 1.0) {
    tokens_ -= 1.0;
    return std::chrono::seconds(0);
  }
  // A bucket that never refills (a limit of none an hour) still names a wait:
  // an hour, after which the answer is asked again.
  if (limit_.per_hour == 0) return std::chrono::seconds(3600);
  const double wait = (1.0 - tokens_) * 3600.0 / limit_.per_hour;
  return std::chrono::seconds(std::max<long long>(1, static_cast<long long>(std::ceil(wait - 1e-6))));
}

bool TokenBucket::full(Clock::time_point now) {
  refill(now);
  return tokens_ >= limit_.burst;
}

}  // namespace zarn::server
