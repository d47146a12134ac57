// The selection window and the output under the pointer on Wayland, against a
// headless sway of the test's own: a layer-shell overlay over each output,
// driven by a virtual pointer and keyboard.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>

#include "shown_outputs.h"
#include "virtual_keyboard.h"
#include "virtual_pointer.h"
#include "wayland/wayland_screen.h"

namespace zarn::platform::wayland {
namespace {

using test::shown;

// The layout in logical pixels: 640 + 400 wide, 480 high.
constexpr std::uint32_t layout_width = 1040, layout_height = 480;

// Runs the toolkit's loop for a while, as the program's main loop would.
void pump(std::chrono::milliseconds period) {
  const auto until = std::chrono::steady_clock::now() + period;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The selection blocks its thread until it ends: one that never ends would
// hang the test at the future's destruction, so it ends the test instead.
template <class T>
T pump_until_ready(std::future<T>& future) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "The selection or the probe never ended.\n");
      std::abort();
    }
    pump(std::chrono::milliseconds(5));
  }
  return future.get();
}

class WaylandSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    patterns_ = test::sway_showing_patterns(sway_);
    ASSERT_EQ(patterns_.size(), std::size(shown));
    setenv("GDK_BACKEND", "wayland", 1);
    // The toolkit does not try Wayland without a runtime folder.
    setenv("XDG_RUNTIME_DIR", sway_.folder().c_str(), 0);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "the toolkit could not reach the compositor";
    // Only now: the pointer's picture would spoil the wait for the patterns.
    pointer_.emplace(layout_width, layout_height);
    ASSERT_TRUE(pointer_->ok()) << "no virtual pointer";
  }

  // Starts a selection on a thread of its own, as the capture flows do, and
  // waits until every output shows it.
  std::future<Selection> open_selection() {
    ready_ = false;
    observer_.ready = [this](const SelectionReady&) { ready_ = true; };
    auto selection = std::async(std::launch::async, [this] { return screen_->select_area(&observer_); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready_ && std::chrono::steady_clock::now() < deadline) pump(std::chrono::milliseconds(5));
    EXPECT_TRUE(ready_) << "the selection never showed";
    // Lets the compositor tell the new surfaces where the pointer is.
    pump(std::chrono::milliseconds(200));
    return selection;
  }

  void drag(std::uint32_t from_x, std::uint32_t from_y, std::uint32_t to_x, std::uint32_t to_y) {
    pointer_->move_to(from_x, from_y);
    pump(std::chrono::milliseconds(50));
    pointer_->press(test::VirtualPointer::left_button);
    pump(std::chrono::milliseconds(50));
    for (int step = 1; step <= 4; ++step) {
      pointer_->move_to(from_x + (to_x - from_x) * step / 4, from_y + (to_y - from_y) * step / 4);
      pump(std::chrono::milliseconds(30));
    }
    pointer_->release(test::VirtualPointer::left_button);
  }

  test::PrivateSway sway_;
  std::vector<std::vector<std::uint8_t>> patterns_;
  std::optional<test::VirtualPointer> pointer_;
  std::unique_ptr<Screen> screen_ = make_wayland_screen();
  SelectionObserver observer_;
  std::atomic<bool> ready_ = false;
};

// The composed layout is drawn at scale 2: the first output's pixels each
// become 2 x 2, the second's stay as they are.
// A headless output draws the pointer into its own pictures, which the
// compositor hands out as they are: the tests leave out a square of logical
// pixels around the pointer's hot spot, mostly down and right of it.
constexpr std::int32_t pointer_room = 50, pointer_shadow = 8;
bool under_pointer(std::int32_t x, std::int32_t y, std::int32_t pointer_x, std::int32_t pointer_y) {
  return x >= pointer_x - pointer_shadow && x < pointer_x + pointer_room && y >= pointer_y - pointer_shadow &&
         y < pointer_y + pointer_room;
}

std::uint32_t expected_at(const std::vector<std::vector<std::uint8_t>>& patterns, std::int32_t x, std::int32_t y) {
  const bool second = x >= 1280;
  const test::ShownOutput& output = shown[second ? 1 : 0];
  const std::int32_t px = second ? x - 1280 : x / 2, py = second ? y : y / 2;
  if (py >= output.height) return 0;  // below the shorter output: black
  const std::uint8_t* p = &patterns[second ? 1 : 0][(static_cast<std::size_t>(py) * output.width + px) * 4];
  return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
}

TEST_F(WaylandSelection, ADragAcrossOutputsSelectsThatAreaOfTheFrozenLayoutAtTheLargestScale) {
  pointer_->move_to(100, 100);
  auto selection = open_selection();
  drag(100, 100, 700, 200);
  const Selection chosen = pump_until_ready(selection);
  ASSERT_TRUE(chosen.is_selected()) << chosen.message << "\n" << sway_.log();
  EXPECT_EQ(chosen.rect, (CropRect{200, 200, 1200, 200}));
  const ScreenBitmap& frozen = chosen.frozen.bitmap;
  ASSERT_EQ(frozen.width(), 2080);
  ASSERT_EQ(frozen.height(), 960);
  std::size_t wrong = 0;
  for (std::int32_t y = 0; y < frozen.height(); ++y)
    for (std::int32_t x = 0; x < frozen.width(); ++x) {
      if (under_pointer(x / 2, y / 2, 100, 100)) continue;
      const std::uint8_t* p = frozen.data() + (static_cast<std::size_t>(y) * frozen.width() + x) * 4;
      if (static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) != expected_at(patterns_, x, y)) ++wrong;
    }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(WaylandSelection, EscapeAndTheRightButtonCancel) {
  {
    auto selection = open_selection();
    test::VirtualKeyboard keyboard;
    ASSERT_TRUE(keyboard.ok());
    // The toolkit takes up the new keyboard first.
    pump(std::chrono::milliseconds(300));
    keyboard.tap(test::VirtualKeyboard::escape);
    EXPECT_TRUE(pump_until_ready(selection).is_cancelled());
  }
  {
    auto selection = open_selection();
    pointer_->move_to(300, 300);
    pointer_->press(test::VirtualPointer::right_button);
    pointer_->release(test::VirtualPointer::right_button);
    EXPECT_TRUE(pump_until_ready(selection).is_cancelled());
  }
}

// Layout pixels are logical ones at the largest scale, 2: a key moves the
// corner one of those, half a logical pixel.
TEST_F(WaylandSelection, ArrowsMoveTheDraggedCornerAPixelAndSpaceHeldMovesTheRectangle) {
  auto selection = open_selection();
  test::VirtualKeyboard keyboard;
  ASSERT_TRUE(keyboard.ok());
  pump(std::chrono::milliseconds(300));
  pointer_->move_to(100, 100);
  pump(std::chrono::milliseconds(50));
  pointer_->press(test::VirtualPointer::left_button);
  pump(std::chrono::milliseconds(50));
  pointer_->move_to(200, 150);
  pump(std::chrono::milliseconds(50));
  for (const std::uint32_t key :
       {test::VirtualKeyboard::right, test::VirtualKeyboard::right, test::VirtualKeyboard::down,
        test::VirtualKeyboard::up, test::VirtualKeyboard::down}) {
    keyboard.tap(key);
    pump(std::chrono::milliseconds(20));
  }
  keyboard.press(test::VirtualKeyboard::space);
  pump(std::chrono::milliseconds(50));
  pointer_->move_to(250, 200);
  pump(std::chrono::milliseconds(50));
  keyboard.release(test::VirtualKeyboard::space);
  pump(std::chrono::milliseconds(50));
  pointer_->release(test::VirtualPointer::left_button);
  const Selection chosen = pump_until_ready(selection);
  ASSERT_TRUE(chosen.is_selected()) << chosen.message;
  // From (200, 200) to (402, 301), then moved by (100, 100).
  EXPECT_EQ(chosen.rect, (CropRect{300, 300, 202, 101}));
}

TEST_F(WaylandSelection, TheWholeScreenIsTheOutputUnderThePointerInItsOwnPixels) {
  for (const std::size_t index : {std::size_t{1}, std::size_t{0}}) {
    const test::ShownOutput& output = shown[index];
    SCOPED_TRACE(output.name);
    pointer_->move_to(static_cast<std::uint32_t>(output.x + 50), 50);
    pump(std::chrono::milliseconds(800));
    auto read = std::async(std::launch::async, [this] { return screen_->read_monitor_under_pointer(); });
    auto reader = pump_until_ready(read);
    ASSERT_TRUE(reader.has_value()) << reader.error();
    ASSERT_EQ((*reader)->width(), static_cast<std::uint32_t>(output.width));
    ASSERT_EQ((*reader)->height(), static_cast<std::uint32_t>(output.height));
    std::size_t stride = 0;
    const std::uint8_t* rows = (*reader)->read_band(0, stride);
    ASSERT_NE(rows, nullptr);
    std::size_t wrong = 0;
    for (std::int32_t y = 0; y < output.height; ++y)
      for (std::int32_t x = 0; x < output.width; ++x) {
        if (under_pointer(x / output.scale, y / output.scale, 50, 50)) continue;
        const std::size_t at = (static_cast<std::size_t>(y) * output.width + x) * 4;
        if (std::memcmp(rows + at, &patterns_[index][at], 3) != 0) ++wrong;
      }
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace
}  // namespace zarn::platform::wayland
