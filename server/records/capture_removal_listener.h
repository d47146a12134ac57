// Hears, on a database connection of its own, of every capture that any
// process of the service withdraws, and has the share cache forget it. While
// the connection is down the cache is suspended, so a withdrawal is never
// missed: the pages are then read from the database again.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "records/share_cache.h"

namespace zarn::server {

// The PostgreSQL channel withdrawals are announced on; the payload is the
// capture's share.
inline constexpr const char* capture_removals_channel = "zarn_capture_removed";

class CaptureRemovalListener {
 public:
  CaptureRemovalListener(std::string conninfo, ShareCache& cache);
  ~CaptureRemovalListener();  // stops listening and waits for the thread
  CaptureRemovalListener(const CaptureRemovalListener&) = delete;
  CaptureRemovalListener& operator=(const CaptureRemovalListener&) = delete;

 private:
  void run();
  void listen_until_broken();
  // False when asked to stop while waiting.
  bool pause_before_retry();

  const std::string conninfo_;
  ShareCache& cache_;
  int stop_fd_ = -1;
  std::atomic<bool> stopping_{false};
  bool retrying_ = false;  // the listening thread's own
  std::thread thread_;
};

}  // namespace zarn::server
