#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

namespace zarn {

// How the flows reach the thread that uploads the outbox: a capture joined it
// (try after the first delay), the network came back or the user asked (try
// now). The thread itself keeps its delay; this holds only what was asked.
class OutboxWake {
 public:
  enum class When { AfterDelay, Now };

  void request(When when) {
    {
      std::lock_guard lock(mutex_);
      if (when == When::Now) now_ = true;
      added_ = true;
    }
    changed_.notify_all();
  }

  // The user asked for this entry: it is tried now, even for another account.
  void request_entry(std::uint64_t id) {
    {
      std::lock_guard lock(mutex_);
      asked_.insert(id);
      now_ = true;
    }
    changed_.notify_all();
  }

  struct Asked {
    bool now = false;    // try at once
    bool added = false;  // something joined the outbox since the last wait
    std::set<std::uint64_t> entries;
    bool stopping = false;
  };

  // Waits until the deadline or a request, and takes what was asked.
  Asked wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [this] { return now_ || added_ || stopping_; });
    Asked asked{now_, added_, std::move(asked_), stopping_};
    now_ = false;
    added_ = false;
    asked_.clear();
    return asked;
  }

  // A new uploading thread listens from here on.
  void restart() {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool now_ = false;
  bool added_ = false;
  bool stopping_ = false;
  std::set<std::uint64_t> asked_;
};

}  // namespace zarn
