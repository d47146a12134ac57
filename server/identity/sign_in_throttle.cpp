/*
 * Works out how long a sign-in is refused or its answer held, from failures counted in three maps:
 * by account with address, by address, and by account. A caller asks admit first, then reports the
 * outcome through failed or succeeded. The three share one mutex, which count_failure and
 * make_room expect to be held already. Elapsed time is judged against the caller's now, so no
 * timer runs.
 */
#include "identity/sign_in_throttle.h"

#include <algorithm>

namespace zarn::server {
namespace {

using Rules = SignInThrottle::Rules;

// 5, 10, 20, … seconds from the first failure past the free ones, up to the
// longest; zero before.
std::chrono::seconds penalty(const Rules& rules, int failures) {
  const int over = failures - rules.free_failures;
  if (over <= 0) return std::chrono::seconds(0);
  // The bound of 20 keeps the shift within an int. With 5 free failures, first 5 s and longest 900
  // s, the 8th failure gives over 3, two doublings and 20 s; the 14th would give 1280 s and is cut
  // to 900.
  const int doublings = std::min(over - 1, 20);
  return std::min<std::chrono::seconds>(rules.first * (1 << doublings), rules.longest);
}

// An address cannot hold a space, and an account (an e-mail address) neither.
std::string pair_key(std::string_view account, std::string_view address) {
  std::string key(account);
  key += ' ';
  key += address;
  return key;
}

template <typename Records>
auto* record_of(Records& records, const std::string& key) {
  auto it = records.find(key);
  return it == records.end() ? nullptr : &it->second;
}

}  // namespace

SignInThrottle::Admission SignInThrottle::admit(std::string_view account, std::string_view address,
                                                Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Admission admission;
  // Rounded up: a client told to wait 0 s would try again at once.
  auto locked_for = [&](const Record* record) {
    if (record == nullptr || record->penalty_until <= now) return std::chrono::seconds(0);
    return std::chrono::ceil<std::chrono::seconds>(record->penalty_until - now);
  };
  admission.refused_for = std::max(locked_for(record_of(pairs_, pair_key(account, address))),
                                   locked_for(record_of(addresses_, std::string(address))));
  // penalty_until tells here whether a hold applies, not its length: that comes from the count. By
  // default 7 failures hold answers for 2 s.
  if (const Record* record = record_of(accounts_, std::string(account)); record && record->penalty_until > now) {
    admission.hold = penalty(settings_.per_account, record->failures);
  }
  return admission;
}

void SignInThrottle::failed(std::string_view account, std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto lock_for = [&](Record* record, const Rules& rules) {
    if (record == nullptr) return;
    if (const auto wait = penalty(rules, record->failures); wait.count() > 0) record->penalty_until = now + wait;
  };
  lock_for(count_failure(pairs_, pair_key(account, address), now), settings_.per_pair);
  lock_for(count_failure(addresses_, std::string(address), now), settings_.per_address);
  // Held as long as the failures count, since a hold refuses nothing.
  if (Record* record = count_failure(accounts_, std::string(account), now);
      record && penalty(settings_.per_account, record->failures).count() > 0) {
    record->penalty_until = now + settings_.forget_after;
  }
}

void SignInThrottle::succeeded(std::string_view account, std::string_view address) {
  std::lock_guard lock(mutex_);
  auto pair = pairs_.find(pair_key(account, address));
  if (pair == pairs_.end()) return;
  const int forgiven = pair->second.failures;
  pairs_.erase(pair);
  auto it = accounts_.find(std::string(account));
  if (it == accounts_.end()) return;
  Record& record = it->second;
  // The account's count can be the smaller one: a failure from another address after forget_after
  // restarts it at 1, while the pair's old count stays.
  record.failures = std::max(0, record.failures - forgiven);
  if (record.failures == 0) {
    accounts_.erase(it);
  } else if (penalty(settings_.per_account, record.failures).count() == 0) {
    record.penalty_until = {};
  }
}

SignInThrottle::Record* SignInThrottle::count_failure(Records& records, const std::string& key, Clock::time_point now) {
  auto it = records.find(key);
  if (it == records.end()) {
    // Room is needed for a new key only; a known key goes on being counted in a full map.
    if (records.size() >= settings_.max_entries) make_room(records, now);
    if (records.size() >= settings_.max_entries) return nullptr;
    it = records.emplace(key, Record{}).first;
  }
  Record& record = it->second;
  // Age runs from the latest failure, so steady failures never expire. Checked before the
  // increment, so that a late failure counts as 1.
  if (now - record.last_failure > settings_.forget_after) record.failures = 0;
  ++record.failures;
  record.last_failure = now;
  return &record;
}

// Records under a running penalty survive both passes, so the map may still be full afterwards and
// count_failure then returns null.
void SignInThrottle::make_room(Records& records, Clock::time_point now) {
  std::erase_if(records, [&](const auto& entry) {
    return entry.second.penalty_until <= now && now - entry.second.last_failure > settings_.forget_after;
  });
  // Still full: only the locked or held ones are kept.
  if (records.size() >= settings_.max_entries) {
    std::erase_if(records, [&](const auto& entry) { return entry.second.penalty_until <= now; });
  }
}

}  // namespace zarn::server
