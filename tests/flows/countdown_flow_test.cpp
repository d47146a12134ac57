// The countdown before a delayed capture, in process: its window is gone
// before the branch grabs the screen, and a second request cancels it.
#include <gtest/gtest.h>

#include "capture/capture_flows.h"
#include "flow_support.h"

namespace zarn::flows_test {
namespace {

using namespace std::chrono_literals;

// A desktop of one 1920 x 1080 monitor whose countdown window opens and closes.
struct CountdownWindows : RecordingWindows {
  std::expected<void, std::string> create(const platform::WindowOptions& options) override {
    if (options.label == countdown_window_label) {
      countdown_open = true;
      std::lock_guard lock(mutex);
      countdown_options = options;
    }
    return RecordingWindows::create(options);
  }
  bool exists(const std::string& label) override {
    return label == countdown_window_label ? countdown_open.load() : RecordingWindows::exists(label);
  }
  void close(const std::string& label) override {
    if (label == countdown_window_label) countdown_open = false;
    RecordingWindows::close(label);
  }
  std::optional<platform::MonitorArea> monitor_at(int x, int y) override {
    if (x < 0 || y < 0 || x >= 1920 || y >= 1080) return std::nullopt;
    return platform::MonitorArea{0, 0, 1920, 1080, 1.0};
  }
  std::atomic<bool> countdown_open = false;
  platform::WindowOptions countdown_options;
};

TEST(Countdown, ItsWindowIsClosedBeforeTheScreenIsGrabbed) {
  CountingEvents events;
  CountdownWindows windows;
  App app(Store{}, Services{nullptr, nullptr, &events, &windows, nullptr, nullptr}, Config{});
  CaptureFlows flows(app);
  flows.add_branch(CaptureKind::Full, [&] {
    windows.note("grab");
    return platform::CaptureOutcome::cancelled();
  });
  const auto started = std::chrono::steady_clock::now();
  flows.start(CaptureKind::Full, CaptureTrigger::Shortcut, 1s);
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(windows.seen(), (std::vector<std::string>{"create countdown", "close countdown", "grab"}));
  std::lock_guard lock(windows.mutex);
  // Top right, 16 px in; without hotkeys Esc is not taken and the page says nothing of it.
  EXPECT_EQ(windows.countdown_options.position, (std::pair{1920 - 120 - 16, 16}));
  EXPECT_EQ(windows.countdown_options.page, "countdown.html?seconds=1&escape=0");
  EXPECT_FALSE(windows.countdown_options.focused);
  EXPECT_FALSE(app.state.capturing);
}

TEST(Countdown, ASecondRequestCancelsItAndStartsNothing) {
  CountingEvents events;
  CountdownWindows windows;
  App app(Store{}, Services{nullptr, nullptr, &events, &windows, nullptr, nullptr}, Config{});
  CaptureFlows flows(app);
  std::atomic<int> grabs = 0;
  for (CaptureKind kind : {CaptureKind::Full, CaptureKind::Area}) {
    flows.add_branch(kind, [&] {
      ++grabs;
      return platform::CaptureOutcome::cancelled();
    });
  }
  const auto started = std::chrono::steady_clock::now();
  // The second request comes before the capture thread has shown anything.
  flows.start(CaptureKind::Full, CaptureTrigger::Shortcut, 30s);
  flows.start(CaptureKind::Area, CaptureTrigger::Shortcut);
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(grabs, 0);
  EXPECT_FALSE(windows.countdown_open);
  EXPECT_FALSE(app.state.capturing);
  {
    std::lock_guard lock(app.state.notice_mutex);
    EXPECT_FALSE(app.state.notice.has_value());
  }
  // The next request is a capture again.
  flows.start(CaptureKind::Area, CaptureTrigger::Shortcut);
  ASSERT_TRUE(events.wait_for(2));
  EXPECT_EQ(grabs, 1);
}

}  // namespace
}  // namespace zarn::flows_test
