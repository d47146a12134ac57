// Slows password guessing: failed sign-ins are counted per account and per
// client address, and past a few of them each new failure locks that account
// or address for a growing while. A locked sign-in is refused at once (429 with
// Retry-After), before any password is hashed, so guessing holds no worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zarn::server {

class SignInThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Rules {
    int free_failures = 5;                   // before the first lock
    std::chrono::seconds first_lock{5};      // doubled with each further failure
    std::chrono::seconds longest_lock{900};
  };

  struct Settings {
    Rules per_account{5, std::chrono::seconds(5), std::chrono::seconds(900)};
    // An address can be a whole office behind one router: more room there.
    Rules per_address{20, std::chrono::seconds(5), std::chrono::seconds(900)};
    std::chrono::seconds forget_after{3600};  // failures this old no longer count
    std::size_t max_entries = 100'000;        // per kind, so guessing cannot grow memory without end
  };

  SignInThrottle() : SignInThrottle(Settings{}) {}
  explicit SignInThrottle(Settings settings) : settings_(settings) {}

  // How long until this account and address may try again; zero: now.
  std::chrono::seconds wait(std::string_view account, std::string_view address, Clock::time_point now);
  void failed(std::string_view account, std::string_view address, Clock::time_point now);
  // A right password clears the account's failures (not the address's).
  void succeeded(std::string_view account);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point last_failure;
    Clock::time_point locked_until;
  };
  using Records = std::unordered_map<std::string, Record>;

  std::chrono::seconds wait_in(const Records& records, std::string_view key, Clock::time_point now) const;
  void fail_in(Records& records, std::string_view key, const Rules& rules, Clock::time_point now);
  void make_room(Records& records, Clock::time_point now);

  const Settings settings_;
  std::mutex mutex_;
  Records accounts_;
  Records addresses_;
};

}  // namespace zarn::server
