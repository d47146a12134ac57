#pragma once
#include <chrono>
#include <string>

namespace zarn {

// The in-memory account session. The refresh token is never kept here.
struct Session {
  std::string access_token;
  std::string email;
  std::chrono::steady_clock::time_point expires_at;  // monotonic: a clock change cannot stretch or cut a token's life
};

}  // namespace zarn
