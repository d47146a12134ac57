// Slows password guessing without letting a guesser lock the owner out.
//
// Failed sign-ins are counted three ways. Past a few of them an (account,
// address) pair and an address are locked for a growing while: a locked
// sign-in is refused at once (429 with Retry-After), before any password is
// hashed, so guessing holds no worker. Those locks only ever hold the
// address that guessed, so guesses from elsewhere cannot keep the owner out.
// A guesser with many addresses is slowed by the account's count instead,
// which never refuses: past a few failures from anywhere, every answer for
// the account is held back for a growing while, a right password's as long
// as a wrong one's, so that the wait tells nothing and the owner only waits.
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
    int free_failures = 5;          // before the first lock or hold
    std::chrono::seconds first{5};  // doubled with each further failure
    std::chrono::seconds longest{900};
  };

  struct Settings {
    // One address at one account: a guesser, or an owner who forgot.
    Rules per_pair{5, std::chrono::seconds(5), std::chrono::seconds(900)};
    // An address can be a whole office behind one router: more room there.
    Rules per_address{20, std::chrono::seconds(5), std::chrono::seconds(900)};
    // Held answers, so the longest is what an owner can be asked to wait.
    Rules per_account{5, std::chrono::seconds(1), std::chrono::seconds(10)};
    std::chrono::seconds forget_after{3600};  // failures this old no longer count
    std::size_t max_entries = 100'000;        // per kind, so guessing cannot grow memory without end
  };

  // What a sign-in may do now.
  struct Admission {
    std::chrono::seconds refused_for{0};  // its pair or address is locked: refuse without checking
    std::chrono::seconds hold{0};         // answer no sooner, whatever the password
  };

  SignInThrottle() : SignInThrottle(Settings{}) {}
  explicit SignInThrottle(Settings settings) : settings_(settings) {}

  Admission admit(std::string_view account, std::string_view address, Clock::time_point now);
  void failed(std::string_view account, std::string_view address, Clock::time_point now);
  // A right password clears the pair's failures and forgives the account
  // those of that address (not the address's, nor the account's from others).
  void succeeded(std::string_view account, std::string_view address);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point last_failure;
    // A pair or address is locked until then; an account's answers are held
    // until then (its failures are forgotten).
    Clock::time_point penalty_until;
  };
  using Records = std::unordered_map<std::string, Record>;

  // The record of the key with this failure counted; none when memory is full.
  Record* count_failure(Records& records, const std::string& key, Clock::time_point now);
  void make_room(Records& records, Clock::time_point now);

  const Settings settings_;
  std::mutex mutex_;
  Records pairs_;
  Records addresses_;
  Records accounts_;
};

}  // namespace zarn::server
