/*
 * Grants or refuses the right to hash a new account's password. admit checks the hashing room, the
 * address's bucket and the overall bucket in that order, and the ticket's destructor gives the
 * room back through give_back.
 */
#include "identity/sign_up_gate.h"

#include <utility>

#include "http/address_ledger.h"

namespace zarn::server {

SignUpGate::Ticket::~Ticket() {
  if (gate_ != nullptr) gate_->give_back();
}

void SignUpGate::give_back() {
  std::lock_guard lock(mutex_);
  if (hashing_ > 0) --hashing_;
}

TokenBucket* SignUpGate::bucket_of(const std::string& block, Clock::time_point now) {
  if (auto found = addresses_.find(block); found != addresses_.end()) return &found->second;
  if (addresses_.size() >= max_addresses) {
    for (auto it = addresses_.begin(); it != addresses_.end();) it = it->second.full(now) ? addresses_.erase(it) : ++it;
  }
  // Every remembered bucket is still refilling, so admit refuses the newcomer for a minute.
  if (addresses_.size() >= max_addresses) return nullptr;
  return &addresses_.try_emplace(block, settings_.per_address, now).first->second;
}

SignUpGate::Admission SignUpGate::admit(std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // The room to hash is checked first, so that a creation refused for it
  // spends no token of its address's.
  if (hashing_ >= hashing_at_once) return {std::nullopt, std::chrono::seconds(1)};
  TokenBucket* own = bucket_of(AddressLedger::key_of(address), now);
  if (own == nullptr) return {std::nullopt, std::chrono::seconds(60)};
  if (const auto wait = own->take(now); wait.count() > 0) return {std::nullopt, wait};
  if (const auto wait = overall_.take(now); wait.count() > 0) return {std::nullopt, wait};
  ++hashing_;
  // Moving the temporary ticket into the result empties it, so its destructor skips give_back,
  // which would lock the mutex still held here.
  return {Ticket(this), std::chrono::seconds(0)};
}

}  // namespace zarn::server
