#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "capture_checks.h"
#include "platform/screen.h"
#include "private_x.h"
#include "selection_logic.h"

namespace zarn::platform {
namespace {

using namespace std::chrono_literals;
using test::PrivateX;

constexpr int kW = 640, kH = 480;
const test::Pattern kPattern = [](int x, int y) {
  // The corner holds the bytes 200 and 201 whose halves must both be 100.
  if (x < 8 && y < 8) return 0xc8c9c8u;
  return test::scrambled(x, y, 2);
};
const test::Pattern kLater = [](int x, int y) { return test::scrambled(x, y, 3); };

// Opens the selection window on a thread of its own, as the capture thread
// would, and runs `while_open` once the window is on screen and holds the grabs.
Selection run_selection(const PrivateX& x, const std::function<void()>& while_open) {
  std::promise<void> shown;
  auto shown_future = shown.get_future();
  SelectionObserver observer{[&](const SelectionReady&) { shown.set_value(); }};
  auto result = std::async(std::launch::async, [&] { return select_area(&observer); });
  for (;;) {
    if (shown_future.wait_for(10ms) == std::future_status::ready) {
      while_open();
      break;
    }
    if (result.wait_for(0ms) == std::future_status::ready) break;  // failed before showing
  }
  // A case that leaves the window open must not hang the suite, even when the
  // window does not hold the keyboard.
  while (result.wait_for(5s) != std::future_status::ready) x.run("xdotool key Escape click 3");
  return result.get();
}

class SelectionWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    test::paint_root(x_.display(), kW, kH, kPattern);
  }
  void TearDown() override {
    // Every window is gone, and once the kept connection is let go every shared segment too.
    EXPECT_EQ(test::top_level_windows(x_.display()), 0u);
    release_kept_screen();
    EXPECT_EQ(test::mapped_shm_segments(), 0);
  }
  PrivateX x_{kW, kH};
};

struct DragCase {
  const char* name;
  const char* input;  // xdotool commands run while the window is open
  bool chosen;
  CropRect rect;
};

void PrintTo(const DragCase& c, std::ostream* os) { *os << c.name; }

class Drag : public SelectionWindow, public ::testing::WithParamInterface<DragCase> {};

TEST_P(Drag, GivesTheRectangleOrCancels) {
  const DragCase c = GetParam();
  Selection selection = run_selection(x_, [&] { ASSERT_TRUE(x_.run(std::string("xdotool ") + c.input)); });
  x_.run("xdotool mouseup 1");
  ASSERT_FALSE(selection.is_failed()) << selection.message;
  // Only the segment kept warm for the next selection stays mapped.
  if (!c.chosen) {
    EXPECT_TRUE(selection.is_cancelled());
    EXPECT_FALSE(selection.frozen.bitmap);
    EXPECT_EQ(test::mapped_shm_segments(), 1);
    return;
  }
  ASSERT_TRUE(selection.is_selected());
  EXPECT_EQ(selection.rect, c.rect);
  EXPECT_EQ(selection.frozen.bitmap.width(), kW);
  EXPECT_EQ(selection.frozen.bitmap.height(), kH);
  const CaptureOutcome crop = crop_to_png(selection.frozen.bitmap, selection.rect);
  ASSERT_TRUE(crop.is_captured()) << crop.message;
  test::expect_capture_shows(crop.capture, kPattern, static_cast<int>(c.rect.x), static_cast<int>(c.rect.y));
  selection.frozen.bitmap.reset();
  EXPECT_EQ(test::mapped_shm_segments(), 1);
}

constexpr std::uint32_t W = kW, H = kH;
INSTANTIATE_TEST_SUITE_P(
    Input, Drag,
    ::testing::Values(
        DragCase{"drag", "mousemove 100 100 mousedown 1 mousemove 300 250 mouseup 1", true, {100, 100, 200, 150}},
        DragCase{"drag_up_and_left",
                 "mousemove 300 250 mousedown 1 mousemove 100 100 mouseup 1",
                 true,
                 {100, 100, 200, 150}},
        DragCase{"three_by_three", "mousemove 10 10 mousedown 1 mousemove 13 13 mouseup 1", true, {10, 10, 3, 3}},
        // The server keeps the pointer on the screen, so the last pixel it can reach is W - 1.
        DragCase{"past_the_edge",
                 "mousemove 600 400 mousedown 1 mousemove 5000 5000 mouseup 1",
                 true,
                 {600, 400, W - 1 - 600, H - 1 - 400}},
        DragCase{"two_by_fifty", "mousemove 10 10 mousedown 1 mousemove 12 60 mouseup 1", false, {}},
        DragCase{"click", "mousemove 50 50 click 1", false, {}}, DragCase{"escape", "key Escape", false, {}},
        DragCase{"escape_during_drag", "mousemove 50 50 mousedown 1 mousemove 200 200 key Escape", false, {}},
        DragCase{"right_click_during_drag", "mousemove 50 50 mousedown 1 mousemove 200 200 click 3", false, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SelectionWindow, CropsTheFrozenPictureNotTheLiveScreen) {
  Selection selection = run_selection(x_, [&] {
    test::paint_root(x_.display(), kW, kH, kLater);
    ASSERT_TRUE(x_.run("xdotool mousemove 20 30 mousedown 1 mousemove 220 130 mouseup 1"));
  });
  ASSERT_TRUE(selection.is_selected()) << selection.message;
  const CaptureOutcome crop = crop_to_png(selection.frozen.bitmap, selection.rect);
  ASSERT_TRUE(crop.is_captured());
  test::expect_capture_shows(crop.capture, kPattern, 20, 30);
  // The screen itself did change.
  const CaptureOutcome now = grab_full_screen();
  ASSERT_TRUE(now.is_captured());
  test::expect_capture_shows(now.capture, kLater, 0, 0);
}

TEST_F(SelectionWindow, ReleaseWithoutPressIsIgnored) {
  // The button went down before the window existed.
  ASSERT_TRUE(x_.run("xdotool mousemove 20 20 mousedown 1"));
  Selection selection = run_selection(
      x_, [&] { ASSERT_TRUE(x_.run("xdotool mouseup 1 mousemove 50 50 mousedown 1 mousemove 100 90 mouseup 1")); });
  ASSERT_TRUE(selection.is_selected()) << selection.message;
  EXPECT_EQ(selection.rect, (CropRect{50, 50, 50, 40}));
}

// Reads the screen while the window is open: idle, then during a drag, and
// checks every pixel; then a drag is chosen and its crop checked.
void check_painting_and_crop(const PrivateX& x) {
  std::vector<std::uint32_t> idle, dragging;
  Selection selection = run_selection(x, [&] {
    idle = test::read_screen(x.display(), kW, kH);
    ASSERT_TRUE(x.run("xdotool mousemove 100 100 mousedown 1 mousemove 200 180"));
    // The window repaints on its own thread; wait until the frame has appeared.
    for (int i = 0; i < 500; ++i) {
      dragging = test::read_screen(x.display(), kW, kH);
      if (dragging[180 * kW + 150] == 0xffffff) break;
      std::this_thread::sleep_for(10ms);
    }
    x.run("xdotool key Escape mouseup 1");
  });
  EXPECT_TRUE(selection.is_cancelled());
  ASSERT_EQ(idle.size(), static_cast<std::size_t>(kW * kH));
  ASSERT_EQ(dragging.size(), idle.size());

  EXPECT_EQ(idle[0], 0x646464u) << "200 and 201 both become 100";
  auto dim = [](std::uint32_t p) { return (p >> 1) & 0x7f7f7fu; };
  int wrong_idle = 0, wrong_drag = 0;
  for (int y = 0; y < kH; ++y)
    for (int x0 = 0; x0 < kW; ++x0) {
      const std::uint32_t original = kPattern(x0, y);
      if (idle[y * kW + x0] != dim(original)) ++wrong_idle;
      const bool inside = x0 >= 100 && x0 < 200 && y >= 100 && y < 180;
      const bool frame = !inside && x0 >= 99 && x0 <= 200 && y >= 99 && y <= 180;
      const std::uint32_t want = inside ? original : frame ? 0xffffffu : dim(original);
      if (dragging[y * kW + x0] != want) ++wrong_drag;
    }
  EXPECT_EQ(wrong_idle, 0);
  EXPECT_EQ(wrong_drag, 0);

  Selection chosen =
      run_selection(x, [&] { ASSERT_TRUE(x.run("xdotool mousemove 7 5 mousedown 1 mousemove 307 205 mouseup 1")); });
  ASSERT_TRUE(chosen.is_selected()) << chosen.message;
  EXPECT_EQ(chosen.rect, (CropRect{7, 5, 300, 200}));
  const CaptureOutcome crop = crop_to_png(chosen.frozen.bitmap, chosen.rect);
  ASSERT_TRUE(crop.is_captured());
  test::expect_capture_shows(crop.capture, kPattern, 7, 5);
  chosen.frozen.bitmap.reset();
  release_kept_screen();
  EXPECT_EQ(test::mapped_shm_segments(), 0);
  EXPECT_EQ(test::top_level_windows(x.display()), 0u);
}

// The server may lack shared memory or Render; the window then takes the
// slower roads, which must look and crop the same.
class ServerVariant : public ::testing::TestWithParam<const char*> {};

TEST_P(ServerVariant, ShowsDimmedPictureWithTheDragBrightInsideAWhiteFrame) {
  std::vector<std::string> extra;
  if (std::string(GetParam()) != "full") extra = {"-extension", GetParam()};
  PrivateX x(kW, kH, extra);
  ASSERT_TRUE(x.ok());
  test::paint_root(x.display(), kW, kH, kPattern);
  check_painting_and_crop(x);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerVariant, ::testing::Values("full", "MIT-SHM", "RENDER"),
                         [](const auto& param_info) {
                           std::string name = param_info.param;
                           std::erase(name, '-');
                           return name;
                         });

TEST_F(SelectionWindow, TwoMonitorsSelectionMayCrossTheBoundary) {
  PrivateX wide(1280, 480);
  ASSERT_TRUE(wide.ok());
  ASSERT_TRUE(wide.run("xrandr --setmonitor left 640/169x480/127+0+0 screen"));
  ASSERT_TRUE(wide.run("xrandr --setmonitor right 640/169x480/127+640+0 none"));
  test::paint_root(wide.display(), 1280, 480, kLater);
  Selection selection = run_selection(
      wide, [&] { ASSERT_TRUE(wide.run("xdotool mousemove 600 100 mousedown 1 mousemove 700 200 mouseup 1")); });
  ASSERT_TRUE(selection.is_selected()) << selection.message;
  EXPECT_EQ(selection.frozen.bitmap.width(), 1280);
  EXPECT_EQ(selection.rect, (CropRect{600, 100, 100, 100}));
  const CaptureOutcome crop = crop_to_png(selection.frozen.bitmap, selection.rect);
  ASSERT_TRUE(crop.is_captured());
  test::expect_capture_shows(crop.capture, kLater, 600, 100);
  EXPECT_EQ(test::top_level_windows(wide.display()), 0u);
}

Selection drag_over(const PrivateX& x) {
  return run_selection(x,
                       [&] { ASSERT_TRUE(x.run("xdotool mousemove 20 30 mousedown 1 mousemove 220 130 mouseup 1")); });
}

// The kept segment serves the next selection with the screen as it is then,
// and a picture still held by its caller is never written over.
TEST_F(SelectionWindow, TheKeptSegmentServesTheNextSelectionButNeverAHeldPicture) {
  Selection first = drag_over(x_);
  ASSERT_TRUE(first.is_selected()) << first.message;
  first.frozen.bitmap.reset();

  test::paint_root(x_.display(), kW, kH, kLater);
  Selection second = drag_over(x_);
  ASSERT_TRUE(second.is_selected()) << second.message;
  EXPECT_EQ(test::mapped_shm_segments(), 1) << "the same segment again";
  auto shows = [](const Selection& s, const test::Pattern& pattern) {
    const CaptureOutcome crop = crop_to_png(s.frozen.bitmap, s.rect);
    ASSERT_TRUE(crop.is_captured());
    test::expect_capture_shows(crop.capture, pattern, 20, 30);
  };
  shows(second, kLater);

  // Held on to: the next selection takes a segment of its own.
  test::paint_root(x_.display(), kW, kH, kPattern);
  Selection third = drag_over(x_);
  ASSERT_TRUE(third.is_selected()) << third.message;
  EXPECT_EQ(test::mapped_shm_segments(), 2);
  shows(second, kLater);
  shows(third, kPattern);
  second.frozen.bitmap.reset();
  third.frozen.bitmap.reset();
  EXPECT_EQ(test::mapped_shm_segments(), 1);
}

TEST_F(SelectionWindow, APreparedSegmentIsTheOneTheFirstSelectionUses) {
  prepare_selection();
  EXPECT_EQ(test::mapped_shm_segments(), 1);
  Selection selection = drag_over(x_);
  ASSERT_TRUE(selection.is_selected()) << selection.message;
  EXPECT_EQ(test::mapped_shm_segments(), 1);
  const CaptureOutcome crop = crop_to_png(selection.frozen.bitmap, selection.rect);
  ASSERT_TRUE(crop.is_captured());
  test::expect_capture_shows(crop.capture, kPattern, 20, 30);
}

// A kept connection whose server has gone, or whose display is no longer the
// one asked for, is dropped quietly and the selection opens on the new one.
TEST_F(SelectionWindow, AKeptConnectionToAServerThatIsGoneIsDroppedQuietly) {
  {
    PrivateX other(320, 240);
    ASSERT_TRUE(other.ok());
    Selection before = run_selection(other, [&] { other.run("xdotool key Escape"); });
    EXPECT_TRUE(before.is_cancelled()) << before.message;
  }  // that server ends here, its connection still kept
  Selection after = drag_over(x_);
  ASSERT_TRUE(after.is_selected()) << after.message;
  EXPECT_EQ(after.frozen.bitmap.width(), kW);
  const CaptureOutcome crop = crop_to_png(after.frozen.bitmap, after.rect);
  ASSERT_TRUE(crop.is_captured());
  test::expect_capture_shows(crop.capture, kPattern, 20, 30);
}

// Another client holds the keyboard, as a hotkey daemon does while its keys are
// down, or the pointer. With its own window, that window has the input focus.
enum class Held { Keyboard, Pointer };
enum class Focus { UnderThePointer, OwnWindow };

struct HeldGrab {
  explicit HeldGrab(const std::string& name, Held what = Held::Keyboard, Focus focus = Focus::UnderThePointer)
      : display(XOpenDisplay(name.c_str())) {
    Window grab_window = DefaultRootWindow(display);
    if (focus == Focus::OwnWindow) {
      window = XCreateSimpleWindow(display, grab_window, 0, 0, 50, 50, 0, 0, 0);
      XSelectInput(display, window, FocusChangeMask | StructureNotifyMask);
      XMapWindow(display, window);
      XEvent event;
      do XWindowEvent(display, window, StructureNotifyMask, &event);
      while (event.type != MapNotify);
      XSetInputFocus(display, window, RevertToParent, CurrentTime);
      grab_window = window;
    }
    if (what == Held::Keyboard)
      grabbed = XGrabKeyboard(display, grab_window, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    else
      grabbed = XGrabPointer(display, grab_window, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                             CurrentTime) == GrabSuccess;
    // Focus events of its own grab are no one else's.
    XSync(display, True);
  }
  void release() {
    XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
  }
  // Waits until another client takes the keyboard from the focused window. The
  // deadline only keeps a fault from hanging the suite.
  bool focus_taken_by_a_grab() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      XEvent event;
      while (XCheckTypedWindowEvent(display, window, FocusOut, &event))
        if (event.xfocus.mode == NotifyGrab) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  ~HeldGrab() { XCloseDisplay(display); }
  Display* display;
  Window window = None;
  bool grabbed = false;
};

// The other client lets go once the selection window is mapped, that is while
// the window is already trying to take the keyboard.
TEST_F(SelectionWindow, WaitsBrieflyForAKeyboardGrabToEnd) {
  HeldGrab other(x_.name());
  ASSERT_TRUE(other.grabbed);
  Display* watcher = XOpenDisplay(x_.name().c_str());
  ASSERT_NE(watcher, nullptr);
  XSelectInput(watcher, DefaultRootWindow(watcher), SubstructureNotifyMask);
  XSync(watcher, False);
  std::thread releaser([&] {
    // The deadline only keeps a fault from hanging the suite.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    XEvent event;
    while (!XCheckTypedEvent(watcher, MapNotify, &event) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    other.release();
  });
  bool shown = false;
  Selection selection = run_selection(x_, [&] {
    shown = true;
    x_.run("xdotool key Escape");
  });
  releaser.join();
  XCloseDisplay(watcher);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(selection.is_cancelled()) << selection.message;
}

// Without the keyboard Esc does nothing, but the pointer still selects.
TEST_F(SelectionWindow, GoesOnWithThePointerWhenTheKeyboardStaysGrabbed) {
  HeldGrab other(x_.name());
  ASSERT_TRUE(other.grabbed);
  Selection selection = run_selection(
      x_, [&] { ASSERT_TRUE(x_.run("xdotool key Escape mousemove 100 100 mousedown 1 mousemove 300 250 mouseup 1")); });
  ASSERT_TRUE(selection.is_selected()) << selection.message;
  EXPECT_EQ(selection.rect, (CropRect{100, 100, 200, 150}));
}

// A keyboard let go after the window opened is taken at the next pointer event,
// from then on Esc cancels; the drag behind it finds the window gone.
TEST_F(SelectionWindow, TakesTheKeyboardOnceItIsFreed) {
  HeldGrab other(x_.name(), Held::Keyboard, Focus::OwnWindow);
  ASSERT_TRUE(other.grabbed);
  Selection selection = run_selection(x_, [&] {
    other.release();
    ASSERT_TRUE(x_.run("xdotool mousemove 60 60"));
    ASSERT_TRUE(other.focus_taken_by_a_grab());
    ASSERT_TRUE(x_.run("xdotool key Escape mousemove 100 100 mousedown 1 mousemove 300 250 mouseup 1"));
  });
  EXPECT_TRUE(selection.is_cancelled()) << selection.message;
}

TEST_F(SelectionWindow, GivesUpWhenThePointerStaysGrabbed) {
  HeldGrab other(x_.name(), Held::Pointer);
  ASSERT_TRUE(other.grabbed);
  bool shown = false;
  Selection selection = run_selection(x_, [&] { shown = true; });
  EXPECT_FALSE(shown);
  ASSERT_TRUE(selection.is_failed());
  EXPECT_EQ(selection.message, "Could not open the selection window.");
  EXPECT_EQ(test::mapped_shm_segments(), 1);
}

// The pointer rules on their own, including positions no real pointer reaches.
TEST(SelectionRules, ClampsAndDecides) {
  struct Case {
    const char* name;
    std::int32_t ax, ay, cx, cy;
    bool chosen;
    CropRect rect;
  };
  const Case cases[] = {
      {"inside", 10, 20, 30, 50, true, {10, 20, 20, 30}},
      {"reversed", 30, 50, 10, 20, true, {10, 20, 20, 30}},
      {"past_right_and_bottom", 90, 40, 500, 900, true, {90, 40, 10, 10}},
      {"past_left_and_top", 5, 6, -40, -70, true, {0, 0, 5, 6}},
      {"three", 1, 1, 4, 4, true, {1, 1, 3, 3}},
      {"two_wide", 1, 1, 3, 40, false, {1, 1, 2, 39}},
      {"click", 7, 7, 7, 7, false, {7, 7, 0, 0}},
      {"outside_entirely", 200, 200, 300, 300, false, {100, 50, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelectionTracker tracker(100, 50);
    EXPECT_FALSE(tracker.release(c.cx, c.cy)) << "a release without a press ends nothing";
    tracker.press(c.ax, c.ay);
    EXPECT_TRUE(tracker.move(c.cx, c.cy));
    EXPECT_TRUE(tracker.release(c.cx, c.cy));
    EXPECT_EQ(tracker.chosen(), c.chosen);
    EXPECT_EQ(tracker.rect(), c.rect);
  }
  SelectionTracker cancelled(100, 50);
  cancelled.press(1, 1);
  cancelled.move(60, 40);
  cancelled.cancel();
  EXPECT_FALSE(cancelled.chosen());
  EXPECT_FALSE(cancelled.dragging());
}

TEST(SelectionRules, DimmingHalvesEveryByteRoundingDown) {
  std::vector<std::uint8_t> in(259), out(259);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i);
  dim_pixels(in.data(), out.data(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i] / 2) << "byte " << i;
  EXPECT_EQ(out[200], 100);
  EXPECT_EQ(out[201], 100);
}

}  // namespace
}  // namespace zarn::platform
