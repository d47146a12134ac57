#pragma once
// The countdown before a delayed capture, so that the user can open a menu or
// a tooltip first: a small window in a corner of the pointer's monitor that
// counts the seconds down and is gone before the screen is grabbed. Esc, or
// another capture request, cancels it.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/app.h"
#include "platform/shell.h"

namespace zarn {

inline constexpr const char* countdown_window_label = "countdown";
// The countdown window's size in logical pixels.
inline constexpr int countdown_width = 120;
inline constexpr int countdown_height = 56;
// Its distance from the monitor's top and right edges.
inline constexpr int countdown_margin = 16;

enum class CountdownEnd { Elapsed, Cancelled };

// Where the window goes on a monitor (physical pixels), in logical pixels:
// the top right corner, the margin inside it.
std::pair<int, int> countdown_position(const platform::MonitorArea& monitor);
// Whether Esc cancels the countdown: the page says so only when it does.
enum class EscapeKey { Cancels, Untaken };
platform::WindowOptions countdown_window_options(std::chrono::seconds length, std::pair<int, int> position,
                                                 EscapeKey key);

class CaptureCountdown {
 public:
  // Called when a delayed capture is asked for, so that a second request
  // cancels the countdown even before its window is up.
  void arm();
  // Shows the countdown and waits for its end on the calling thread (the
  // capture thread). The window is hidden when this returns.
  CountdownEnd run(App& app, std::chrono::seconds length);
  // From any thread: true when a countdown was running and is now cancelled.
  bool cancel();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  bool cancelled_ = false;
};

}  // namespace zarn
