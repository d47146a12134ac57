/*
 * Keeps two tables of failures, one by account and one by address, under a single mutex. A caller
 * asks wait() before checking a password, then reports the outcome through failed() or
 * succeeded(). The private helpers take no lock themselves, so they must run with mutex_ held.
 */
#include "sign_in_throttle.h"

#include <algorithm>

namespace zarn::server {

std::chrono::seconds SignInThrottle::wait_in(const Records& records, std::string_view key,
                                             Clock::time_point now) const {
  auto it = records.find(std::string(key));
  if (it == records.end() || it->second.locked_until <= now) return std::chrono::seconds(0);
  // Rounded up: a client told to wait 0 s would try again at once.
  return std::chrono::ceil<std::chrono::seconds>(it->second.locked_until - now);
}

std::chrono::seconds SignInThrottle::wait(std::string_view account, std::string_view address,
                                          Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return std::max(wait_in(accounts_, account, now), wait_in(addresses_, address, now));
}

void SignInThrottle::failed(std::string_view account, std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  fail_in(accounts_, account, settings_.per_account, now);
  fail_in(addresses_, address, settings_.per_address, now);
}

void SignInThrottle::succeeded(std::string_view account) {
  std::lock_guard lock(mutex_);
  accounts_.erase(std::string(account));
}

void SignInThrottle::fail_in(Records& records, std::string_view key, const Rules& rules, Clock::time_point now) {
  auto it = records.find(std::string(key));
  if (it == records.end()) {
    if (records.size() >= settings_.max_entries) make_room(records, now);
    // Still full means that the remaining entries are all locked: the new key goes uncounted and
    // the table stays within max_entries.
    if (records.size() >= settings_.max_entries) return;
    it = records.emplace(std::string(key), Record{}).first;
  }
  Record& record = it->second;
  // Age is measured from the latest failure, so a new one within forget_after keeps the whole
  // count alive.
  if (now - record.last_failure > settings_.forget_after) record.failures = 0;
  ++record.failures;
  record.last_failure = now;
  // With the default account rules the 5th failure gives 0 and no lock, the 6th locks for 5 s, and
  // the 14th, at 5 * 256 = 1280 s, is cut to 900.
  const int over = record.failures - rules.free_failures;
  if (over <= 0) return;
  // 5, 10, 20, … seconds, up to the longest lock.
  const int doublings = std::min(over - 1, 20);
  const std::chrono::seconds lock = std::min<std::chrono::seconds>(rules.first_lock * (1 << doublings), rules.longest_lock);
  record.locked_until = now + lock;
}

void SignInThrottle::make_room(Records& records, Clock::time_point now) {
  std::erase_if(records, [&](const auto& entry) {
    return entry.second.locked_until <= now && now - entry.second.last_failure > settings_.forget_after;
  });
  // Still full: only the locked ones are kept.
  if (records.size() >= settings_.max_entries) {
    // An unlocked key dropped here loses its count and starts again from zero.
    std::erase_if(records, [&](const auto& entry) { return entry.second.locked_until <= now; });
  }
}

}  // namespace zarn::server
