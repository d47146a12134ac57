// The captures behind share links, kept in memory by each process of a
// service whose records live in a shared database: a share page or its file
// is then answered without a round trip to the database.
//
// Only confirmed captures are kept: nothing of theirs changes until they are
// withdrawn, but for an expiry, which is announced as a withdrawal is. Every process hears of a withdrawal (forget) and
// stops answering from memory whenever it cannot be sure to hear of them (suspend).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "records/storage.h"

namespace zarn::server {

class ShareCache {
 public:
  // Starts suspended: nothing is kept before the first resume().
  explicit ShareCache(std::size_t capacity);

  // An expired capture is forgotten as it is found (`now` in seconds).
  std::optional<Capture> find(std::string_view share, std::int64_t now);

  // Taken before a capture is read from the database and handed to keep()
  // with it: a withdrawal heard in between wins over the (older) answer.
  std::uint64_t generation() const;
  void keep(const Capture& capture, std::uint64_t generation_before_read);

  void forget(std::string_view share);
  // Forget everything and keep nothing until resume(): withdrawals may go
  // unheard (the notice channel broke).
  void suspend();
  void resume();

  std::size_t size() const;

 private:
  void drop_all_locked();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Capture> captures_;
  std::uint64_t generation_ = 0;
  bool suspended_ = true;
};

}  // namespace zarn::server
