#include "capture/capture_countdown.h"

#include <thread>

namespace zarn {
namespace {

using namespace std::chrono_literals;

// A compositor shows a closed window for a frame or two more; the grab waits
// for them to pass.
constexpr auto repaint_wait = 150ms;

std::optional<platform::MonitorArea> pointer_monitor(platform::Windows& windows) {
  if (auto monitor = windows.monitor_under_pointer()) return monitor;
  return windows.monitor_at(0, 0);
}

// Esc cancels only where the program can take keys itself: a desktop that
// binds them would ask the user to allow a key for a few seconds.
std::optional<platform::Chord> take_escape(App& app, CaptureCountdown& countdown) {
  platform::Hotkeys* hotkeys = app.services.hotkeys;
  if (hotkeys == nullptr || app.services.windows == nullptr) return std::nullopt;
  if (hotkeys->reach() != platform::HotkeyReach::SystemWide) return std::nullopt;
  std::optional<platform::Chord> taken;
  app.services.windows->run_on_main([&] {
    auto chord = hotkeys->parse("Escape");
    if (!chord) return;
    const platform::ChordPurpose purpose{"cancel-countdown", "Cancel the capture countdown"};
    if (hotkeys->register_chord(*chord, purpose, [&countdown](platform::KeyState state) {
          if (state == platform::KeyState::Pressed) countdown.cancel();
        }))
      taken = *chord;
  });
  return taken;
}

void give_back_escape(App& app, const std::optional<platform::Chord>& escape) {
  if (!escape) return;
  app.services.windows->run_on_main([&] { app.services.hotkeys->unregister_chord(*escape); });
}

}  // namespace

std::pair<int, int> countdown_position(const platform::MonitorArea& monitor) {
  const double scale = monitor.scale > 0 ? monitor.scale : 1.0;
  const int right = static_cast<int>((monitor.x + monitor.width) / scale);
  const int top = static_cast<int>(monitor.y / scale);
  return {right - countdown_width - countdown_margin, top + countdown_margin};
}

platform::WindowOptions countdown_window_options(std::chrono::seconds length, std::pair<int, int> position,
                                                 EscapeKey key) {
  platform::WindowOptions window;
  window.label = countdown_window_label;
  window.page = "countdown.html?seconds=" + std::to_string(length.count());
  if (key == EscapeKey::Untaken) window.page += "&escape=0";
  window.title = "Screen ZARN";
  window.width = countdown_width;
  window.height = countdown_height;
  window.resizable = false;
  window.decorations = false;
  window.always_on_top = true;
  window.skip_taskbar = true;
  // The user is opening a menu or a tooltip: the window must not take the focus from it.
  window.focused = false;
  window.position = position;
  return window;
}

void CaptureCountdown::arm() {
  std::lock_guard lock(mutex_);
  running_ = true;
  cancelled_ = false;
}

CountdownEnd CaptureCountdown::run(App& app, std::chrono::seconds length) {
  const auto escape = take_escape(app, *this);
  const EscapeKey key = escape ? EscapeKey::Cancels : EscapeKey::Untaken;
  platform::Windows* windows = app.services.windows;
  bool shown = false;
  if (windows != nullptr) {
    if (auto monitor = pointer_monitor(*windows)) {
      if (windows->exists(countdown_window_label)) windows->close(countdown_window_label);
      // The countdown is a courtesy: the delay holds without it.
      shown = windows->create(countdown_window_options(length, countdown_position(*monitor), key)).has_value();
    }
  }

  bool cancelled = false;
  {
    std::unique_lock lock(mutex_);
    cancelled = changed_.wait_for(lock, length, [this] { return cancelled_; });
    running_ = false;
  }
  give_back_escape(app, escape);
  if (shown && windows->exists(countdown_window_label)) windows->close(countdown_window_label);
  if (cancelled) return CountdownEnd::Cancelled;
  if (shown) std::this_thread::sleep_for(repaint_wait);
  return CountdownEnd::Elapsed;
}

bool CaptureCountdown::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (!running_ || cancelled_) return false;
    cancelled_ = true;
  }
  changed_.notify_all();
  return true;
}

}  // namespace zarn
