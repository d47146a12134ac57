// A window that asks for a spot above everything (the recording indicator) is
// pinned there on Wayland, where no toplevel may place itself: checked in the
// pixels of a headless sway with outputs at scales 1 and 2.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "shell/gtk_shell.h"
#include "shown_outputs.h"
#include "video/video_branch.h"

namespace {

using zarn::platform::WindowOptions;
using zarn::platform::wayland::OutputPicture;
using zarn::test::shown;

// The indicator page's background.
constexpr std::uint32_t bar_rgb = 0x17171a;

std::uint32_t rgb_at(const OutputPicture& output, int x, int y) {
  const std::uint8_t* p = output.bitmap.data() + (static_cast<std::size_t>(y) * output.bitmap.width() + x) * 4;
  return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

// The recording indicator's own window, under another label for each spot.
WindowOptions pinned(const std::string& label, int x, int y) {
  WindowOptions window = zarn::video::indicator_window_options(x, y);
  window.label = label;
  return window;
}

TEST(PinnedWindow, SitsAtItsSpotOnEitherOutput) {
  zarn::test::PrivateSway sway;
  const auto patterns = zarn::test::sway_showing_patterns(sway);
  ASSERT_EQ(patterns.size(), std::size(shown));
  setenv("GDK_BACKEND", "wayland", 1);
  unsetenv("DISPLAY");
  auto shell = zarn::linux_shell::GtkShell::build();
  ASSERT_TRUE(shell.has_value()) << shell.error();

  struct Spot {
    const char* label;
    int x, y;  // in the layout, logical pixels
    std::size_t output;
  };
  const Spot spots[] = {{"on-the-first", 100, 300, 0}, {"on-the-second", 700, 120, 1}};
  // A pixel of the bar 4 logical pixels inside its top-left corner, and one 4
  // outside it, in the output's own pixels.
  auto inside_and_outside = [&](const std::vector<OutputPicture>& outputs, const Spot& spot) {
    const OutputPicture& output = outputs[spot.output];
    const int s = output.scale;
    const int x = (spot.x - output.x) * s, y = (spot.y - output.y) * s;
    return std::pair{rgb_at(output, x + 4 * s, y + 4 * s), rgb_at(output, x - 4 * s, y - 4 * s)};
  };

  std::vector<OutputPicture> last;
  std::atomic<bool> all_shown = false;
  std::thread watcher;
  const int code = (*shell)->run([&] {
    watcher = std::thread([&] {
      for (const Spot& spot : spots) EXPECT_TRUE((*shell)->create(pinned(spot.label, spot.x, spot.y)).has_value());
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!all_shown && std::chrono::steady_clock::now() < deadline) {
        auto grabbed = zarn::platform::wayland::grab_outputs(zarn::platform::wayland::Pointer::Left);
        if (grabbed && grabbed->size() == std::size(shown)) {
          std::sort(grabbed->begin(), grabbed->end(), [](const auto& a, const auto& b) { return a.x < b.x; });
          last = std::move(*grabbed);
          all_shown = std::ranges::all_of(
              spots, [&](const Spot& spot) { return inside_and_outside(last, spot).first == bar_rgb; });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      (*shell)->quit(0);
    });
  });
  watcher.join();
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(all_shown) << "the bars never showed at their spots";
  for (const Spot& spot : spots) {
    SCOPED_TRACE(spot.label);
    const OutputPicture& output = last[spot.output];
    const int s = output.scale;
    const int x = (spot.x - output.x - 4) * s, y = (spot.y - output.y - 4) * s;
    // Just outside the corner the output still shows its own picture.
    const std::uint8_t* expected =
        &patterns[spot.output][(static_cast<std::size_t>(y) * output.bitmap.width() + x) * 4];
    EXPECT_EQ(inside_and_outside(last, spot).second, static_cast<std::uint32_t>(expected[2]) << 16 |
                                                         static_cast<std::uint32_t>(expected[1]) << 8 | expected[0]);
  }
}

}  // namespace

namespace {

// The recorded area comes in pixels of the layout at its largest scale, so a
// monitor at a smaller scale must be found in those pixels too.
TEST(WaylandMonitors, AreGivenInPixelsOfTheLayoutAtItsLargestScale) {
  zarn::test::PrivateSway sway;
  ASSERT_EQ(zarn::test::sway_showing_patterns(sway).size(), std::size(shown));
  setenv("GDK_BACKEND", "wayland", 1);
  unsetenv("DISPLAY");
  auto shell = zarn::linux_shell::GtkShell::build();
  ASSERT_TRUE(shell.has_value()) << shell.error();
  const struct {
    int x, y;
    std::optional<zarn::platform::MonitorArea> expected;
  } cases[] = {
      {1000, 900, zarn::platform::MonitorArea{0, 0, 1280, 960, 2}},  // beyond the first output's own pixels
      {1280, 0, zarn::platform::MonitorArea{1280, 0, 800, 600, 2}},
      {2079, 599, zarn::platform::MonitorArea{1280, 0, 800, 600, 2}},
      {2080, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    const auto found = (*shell)->monitor_at(c.x, c.y);
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (!found) continue;
    EXPECT_EQ(std::tuple(found->x, found->y, found->width, found->height, found->scale),
              std::tuple(c.expected->x, c.expected->y, c.expected->width, c.expected->height, c.expected->scale));
  }
}

}  // namespace
