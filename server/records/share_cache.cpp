#include "records/share_cache.h"

namespace zarn::server {

ShareCache::ShareCache(std::size_t capacity) : capacity_(capacity) {}

std::optional<Capture> ShareCache::find(std::string_view share, std::int64_t now) {
  std::lock_guard lock(mutex_);
  if (suspended_) return std::nullopt;
  const auto found = captures_.find(std::string(share));
  if (found == captures_.end()) return std::nullopt;
  if (expired(found->second, now)) {
    captures_.erase(found);
    return std::nullopt;
  }
  return found->second;
}

std::uint64_t ShareCache::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void ShareCache::keep(const Capture& capture, std::uint64_t generation_before_read) {
  if (!capture.confirmed) return;
  std::lock_guard lock(mutex_);
  if (suspended_ || generation_ != generation_before_read) return;
  // Links are looked at in bursts (just shared, then rarely): starting over
  // when full is as good as tracking which went cold, and cheaper.
  if (captures_.size() >= capacity_) captures_.clear();
  captures_.insert_or_assign(capture.share, capture);
}

void ShareCache::forget(std::string_view share) {
  std::lock_guard lock(mutex_);
  captures_.erase(std::string(share));
  ++generation_;
}

void ShareCache::suspend() {
  std::lock_guard lock(mutex_);
  suspended_ = true;
  drop_all_locked();
}

void ShareCache::resume() {
  std::lock_guard lock(mutex_);
  suspended_ = false;
  // A withdrawal made while suspended may sit in a kept answer read just before.
  drop_all_locked();
}

std::size_t ShareCache::size() const {
  std::lock_guard lock(mutex_);
  return captures_.size();
}

void ShareCache::drop_all_locked() {
  captures_.clear();
  ++generation_;
}

}  // namespace zarn::server
