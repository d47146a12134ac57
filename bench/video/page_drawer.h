#pragma once
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "scrolling_page.h"

namespace zarn::bench {

// When one tick of the scene went to the server and when the server had
// drawn it; it was on screen from some moment between the two. Zero for a
// tick the drawer skipped.
struct TickTimes {
  std::int64_t sent_ns = 0;
  std::int64_t shown_ns = 0;
};

// Redraws the page at 60 Hz on a thread of its own: tick k is due at
// start + k / 60 s. A drawer that falls behind skips to the tick of the
// moment, so that the counter keeps telling the time. Times are the steady
// clock's, which is CLOCK_MONOTONIC, shared with the recorders' processes.
class PageDrawer {
 public:
  explicit PageDrawer(ScrollingPage& page);
  ~PageDrawer();
  PageDrawer(const PageDrawer&) = delete;
  PageDrawer& operator=(const PageDrawer&) = delete;

  void stop();
  // Readable once stopped.
  const std::vector<TickTimes>& ticks() const { return ticks_; }
  // Ticks that were skipped or drawn a whole tick late between two instants.
  int stalls_between(std::int64_t from_ns, std::int64_t to_ns) const;

 private:
  void run();
  std::int64_t due_ns(std::int64_t tick) const;

  ScrollingPage& page_;
  std::int64_t start_ns_;
  std::vector<TickTimes> ticks_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::int64_t steady_now_ns();

}  // namespace zarn::bench
