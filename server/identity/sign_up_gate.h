// What stands between a new e-mail address and a new account: the rate of
// creations from one address (an IPv6 /64 counts as one) and from everyone,
// each a token bucket, and the room to hash the new password. Creations hash
// one at a time, and one that finds the room taken is refused at once
// (429 with Retry-After) instead of waiting, so that however many arrive,
// the other sign-in workers stay free for members signing in.
//
// Kept by each process for itself, like the sign-in throttle.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/service_settings.h"
#include "identity/token_bucket.h"

namespace zarn::server {

class SignUpGate {
 public:
  using Clock = TokenBucket::Clock;

  // The right to hash one new account's password; the room is given back
  // when it goes.
  class Ticket {
   public:
    explicit Ticket(SignUpGate* gate) : gate_(gate) {}
    ~Ticket();
    Ticket(Ticket&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    Ticket& operator=(Ticket&&) = delete;

   private:
    SignUpGate* gate_;
  };

  // Either a ticket, or how long the client is to wait.
  struct Admission {
    std::optional<Ticket> ticket;
    std::chrono::seconds retry_after{0};
  };

  // How many creations may hash at once: one of the two sign-in workers.
  static constexpr std::size_t hashing_at_once = 1;
  // Addresses remembered at most; past it, those whose buckets are full again
  // are forgotten, and if none is, new addresses wait with the others.
  static constexpr std::size_t max_addresses = 100'000;

  SignUpGate(SignUpSettings settings, Clock::time_point now) : settings_(settings), overall_(settings.overall, now) {}

  Admission admit(std::string_view address, Clock::time_point now);

 private:
  void give_back();
  TokenBucket* bucket_of(const std::string& block, Clock::time_point now);

  const SignUpSettings settings_;
  std::mutex mutex_;
  TokenBucket overall_;
  std::unordered_map<std::string, TokenBucket> addresses_;
  std::size_t hashing_ = 0;
};

}  // namespace zarn::server
