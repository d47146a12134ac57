/*
 * A worker thread draws ticks on a fixed timetable and notes when each was sent and finished, in
 * slots allocated before it starts. stop() joins that thread; only then do the slots stop
 * changing, so stalls_between belongs after it. The destructor stops as well, so the page has to
 * outlive the drawer.
 */
#include "page_drawer.h"

#include <algorithm>
#include <chrono>

namespace zarn::bench {
namespace {

// Ten minutes, 36000 ticks: the size of ticks_, and still below the 65536 values the 16-bit
// counter can show.
constexpr std::int64_t longest_run_ticks = std::int64_t{ticks_per_second} * 60 * 10;

}  // namespace

std::int64_t steady_now_ns() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

PageDrawer::PageDrawer(ScrollingPage& page)
    : page_(page), start_ns_(steady_now_ns()), ticks_(static_cast<std::size_t>(longest_run_ticks)) {
  thread_ = std::thread([this] { run(); });
}

PageDrawer::~PageDrawer() { stop(); }

void PageDrawer::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::int64_t PageDrawer::due_ns(std::int64_t tick) const { return start_ns_ + tick * 1000000000 / ticks_per_second; }

void PageDrawer::run() {
  using Clock = std::chrono::steady_clock;
  for (std::int64_t tick = 0; !stop_ && tick < longest_run_ticks; ++tick) {
    std::this_thread::sleep_until(Clock::time_point(Clock::duration(due_ns(tick))));
    TickTimes& times = ticks_[static_cast<std::size_t>(tick)];
    times.sent_ns = steady_now_ns();
    page_.show(tick);
    times.shown_ns = steady_now_ns();
    const std::int64_t now_tick = (steady_now_ns() - start_ns_) * ticks_per_second / 1000000000;
    // The loop's ++tick then lands on now_tick. If tick 10 finishes 250 ms after the start,
    // now_tick is 15, tick becomes 14 and 15 is drawn next; 11 to 14 keep their zeros.
    tick = std::max(tick, now_tick - 1);
  }
}

int PageDrawer::stalls_between(std::int64_t from_ns, std::int64_t to_ns) const {
  int stalls = 0;
  for (std::int64_t tick = 0; tick < longest_run_ticks; ++tick) {
    const std::int64_t due = due_ns(tick);
    if (due < from_ns) continue;
    if (due > to_ns) break;
    const TickTimes& times = ticks_[static_cast<std::size_t>(tick)];
    // A skipped tick counts through its zero, a drawn one when it finished over 16666666 ns after
    // it was due.
    stalls += times.shown_ns == 0 || times.shown_ns - due > 1000000000 / ticks_per_second;
  }
  return stalls;
}

}  // namespace zarn::bench
