#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <thread>

#include "capture_checks.h"
#include "platform/screen.h"
#include "private_x.h"
#include "program_io.h"
#include "selection_layout.h"
#include "selection_logic.h"
#include "selection_overlays.h"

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

std::uint32_t dim(std::uint32_t p) { return (p >> 1) & 0x7f7f7fu; }

// Reads the screen until `good` accepts it; the window repaints on its own
// thread. The deadline only keeps a fault from hanging the suite.
std::vector<std::uint32_t> read_until(const PrivateX& x, int width, int height,
                                      const std::function<bool(const std::vector<std::uint32_t>&)>& good) {
  std::vector<std::uint32_t> screen;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  do {
    screen = test::read_screen(x.display(), width, height);
    if (good(screen)) break;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return screen;
}

// What the window should show of `pattern`: dimmed, the selection bright in a
// white frame with a dark line outside it, the size readout, the hint when
// there is no selection, and the magnifier at the pointer, each over the last.
std::vector<std::uint32_t> expected_window(const test::Pattern& pattern, int width, int height, Edges selection,
                                           Point pointer) {
  std::vector<std::uint32_t> frozen(static_cast<std::size_t>(width) * height), out(frozen.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pattern(x, y);
      frozen[y * width + x] = p;
      const int from_inside =
          std::max({selection.left - x, x - (selection.right - 1), selection.top - y, y - (selection.bottom - 1), 0});
      const bool none = selection.empty();
      out[y * width + x] = none || from_inside > 2 ? dim(p)
                           : from_inside == 0      ? p
                           : from_inside == 1      ? 0xffffffu
                                                   : 0x000000u;
    }
  auto draw = [&](const OverlayPicture& picture, Edges at) {
    ASSERT_FALSE(picture.empty());
    for (int y = std::max(at.top, 0); y < std::min(at.bottom, height); ++y)
      for (int x = std::max(at.left, 0); x < std::min(at.right, width); ++x)
        out[y * width + x] = picture.pixels[(y - at.top) * picture.size.width + (x - at.left)];
  };
  const Size screen{width, height};
  const Edges magnifier_at = place_magnifier(pointer, screen);
  if (selection.empty()) {
    const OverlayPicture hint = label_picture("Drag to select \u00b7 Esc to cancel", 1);
    draw(hint, place_hint(pointer, hint.size, screen, magnifier_at));
  } else {
    const std::string text = std::to_string(selection.right - selection.left) + " \u00d7 " +
                             std::to_string(selection.bottom - selection.top);
    const OverlayPicture readout = label_picture(text, 1);
    draw(readout, place_readout(selection, readout.size, screen));
  }
  draw(magnifier_picture(reinterpret_cast<const std::uint8_t*>(frozen.data()), width, height, pointer), magnifier_at);
  return out;
}

int differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// Reads the screen while the window is open: idle, then during a drag, and
// checks every pixel; then a drag is chosen and its crop checked.
void check_painting_and_crop(const PrivateX& x) {
  ASSERT_TRUE(x.run("xdotool mousemove 300 200"));
  const auto want_idle = expected_window(kPattern, kW, kH, {}, {300, 200});
  const auto want_drag = expected_window(kPattern, kW, kH, {100, 100, 200, 180}, {200, 180});
  std::vector<std::uint32_t> idle, dragging;
  Selection selection = run_selection(x, [&] {
    idle = test::read_screen(x.display(), kW, kH);
    ASSERT_TRUE(x.run("xdotool mousemove 100 100 mousedown 1 mousemove 200 180"));
    dragging = read_until(x, kW, kH, [&](const auto& screen) { return screen == want_drag; });
    x.run("xdotool key Escape mouseup 1");
  });
  EXPECT_TRUE(selection.is_cancelled());
  ASSERT_EQ(idle.size(), static_cast<std::size_t>(kW * kH));
  ASSERT_EQ(dragging.size(), idle.size());

  EXPECT_EQ(idle[0], 0x646464u) << "200 and 201 both become 100";
  EXPECT_EQ(differing(idle, want_idle), 0);
  EXPECT_EQ(differing(dragging, want_drag), 0);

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

// The top-left corner of `picture` where it lies whole on `screen`.
std::optional<Point> find_picture(const std::vector<std::uint32_t>& screen, int width, int height,
                                  const OverlayPicture& picture) {
  const int w = picture.size.width, h = picture.size.height;
  for (int y = 0; y + h <= height; ++y)
    for (int x = 0; x + w <= width; ++x) {
      bool same = true;
      for (int py = 0; py < h && same; ++py)
        for (int px = 0; px < w && same; ++px) same = screen[(y + py) * width + x + px] == picture.pixels[py * w + px];
      if (same) return Point{x, y};
    }
  return std::nullopt;
}

// Where the magnifier shows the screen's pixel `source` as an 8 x 8 block of
// its colour, found on the screen read back; the pattern never repeats a
// colour next to itself, so no other 8 x 8 block can match.
std::optional<Point> find_block(const std::vector<std::uint32_t>& screen, int width, int height, Point source) {
  const std::uint32_t colour = kPattern(source.x, source.y);
  for (int y = 0; y + 8 <= height; ++y)
    for (int x = 0; x + 8 <= width; ++x) {
      bool same = true;
      for (int by = 0; by < 8 && same; ++by)
        for (int bx = 0; bx < 8 && same; ++bx) same = screen[(y + by) * width + x + bx] == colour;
      if (same) return Point{x, y};
    }
  return std::nullopt;
}

// The magnifier shows the 15 x 15 pixels around `pointer` at 8 times, whole
// on the screen: its corner blocks lie 14 blocks apart (a block off the
// screen is black, so the last one found on it is used), and its two-pixel
// border fits on the screen.
void expect_magnifier_around(const std::vector<std::uint32_t>& screen, Point pointer) {
  SCOPED_TRACE(testing::Message() << "pointer at " << pointer.x << "," << pointer.y);
  const int last_x = std::min(7, kW - 1 - pointer.x), last_y = std::min(7, kH - 1 - pointer.y);
  const auto first = find_block(screen, kW, kH, {pointer.x - 7, pointer.y - 7});
  const auto last = find_block(screen, kW, kH, {pointer.x + last_x, pointer.y + last_y});
  ASSERT_TRUE(first && last);
  EXPECT_EQ(last->x - first->x, (7 + last_x) * 8);
  EXPECT_EQ(last->y - first->y, (7 + last_y) * 8);
  EXPECT_GE(first->x - 2, 0);
  EXPECT_GE(first->y - 2, 0);
  EXPECT_LE(first->x + 15 * 8 + 2, kW);
  EXPECT_LE(first->y + 15 * 8 + 2, kH);
}

// Before the drag the hint and the magnifier follow the pointer, also into a
// corner; once the drag starts the hint is gone and the magnifier goes on.
TEST_F(SelectionWindow, HintUntilTheDragAndAMagnifierThatFollowsThePointer) {
  const OverlayPicture hint = label_picture("Drag to select \u00b7 Esc to cancel", 1);
  ASSERT_FALSE(hint.empty());
  auto hint_shown = [&](const auto& screen) { return find_picture(screen, kW, kH, hint).has_value(); };
  auto magnifier_at = [&](Point p) {
    return [p](const auto& screen) { return find_block(screen, kW, kH, {p.x - 7, p.y - 7}).has_value(); };
  };
  ASSERT_TRUE(x_.run("xdotool mousemove 300 200"));
  std::vector<std::uint32_t> idle, corner, dragging;
  Selection selection = run_selection(x_, [&] {
    idle = test::read_screen(x_.display(), kW, kH);
    ASSERT_TRUE(x_.run("xdotool mousemove 635 475"));
    corner = read_until(x_, kW, kH, [&](const auto& screen) {
      return hint_shown(screen) && magnifier_at({635, 475})(screen);
    });
    ASSERT_TRUE(x_.run("xdotool mousemove 250 150 mousedown 1 mousemove 320 260"));
    dragging = read_until(x_, kW, kH, [&](const auto& screen) {
      return !hint_shown(screen) && magnifier_at({320, 260})(screen);
    });
    x_.run("xdotool key Escape mouseup 1");
  });
  EXPECT_TRUE(selection.is_cancelled());
  const auto hint_at = find_picture(idle, kW, kH, hint);
  ASSERT_TRUE(hint_at);
  EXPECT_LT(std::abs(hint_at->x - 300) + std::abs(hint_at->y - 200), 100) << "near the pointer";
  expect_magnifier_around(idle, {300, 200});
  EXPECT_TRUE(hint_shown(corner));
  expect_magnifier_around(corner, {635, 475});
  EXPECT_FALSE(hint_shown(dragging));
  expect_magnifier_around(dragging, {320, 260});
}

// On a white screen the frame shows by its dark outer line. A drag into the
// bottom-right corner leaves no room under the selection: its size is shown
// whole elsewhere on the screen, and nothing else outside the frame changes.
TEST_F(SelectionWindow, DarkLineOutsideTheFrameAndTheSizeWholeOnTheScreen) {
  test::paint_root(x_.display(), kW, kH, [](int, int) { return 0xffffffu; });
  const Edges chosen{400, 300, kW - 1, kH - 1};  // the pointer stops at the last pixel
  std::vector<std::uint32_t> screen;
  Selection selection = run_selection(x_, [&] {
    ASSERT_TRUE(x_.run("xdotool mousemove 400 300 mousedown 1 mousemove 5000 5000"));
    screen = read_until(x_, kW, kH, [](const auto& s) { return s[300 * kW + 398] == 0 && s[300 * kW + 399] != 0; });
    x_.run("xdotool key Escape mouseup 1");
  });
  EXPECT_TRUE(selection.is_cancelled());
  ASSERT_EQ(screen.size(), static_cast<std::size_t>(kW * kH));
  auto at = [&](int x, int y) { return screen[y * kW + x]; };
  for (int y = 298; y < kH; ++y) {
    EXPECT_EQ(at(398, y), 0x000000u) << y;
    if (y >= 299) {
      EXPECT_EQ(at(399, y), 0xffffffu) << y;
    }
  }
  for (int x = 398; x < kW; ++x) {
    EXPECT_EQ(at(x, 298), 0x000000u) << x;
    if (x >= 399) {
      EXPECT_EQ(at(x, 299), 0xffffffu) << x;
    }
  }
  EXPECT_EQ(at(397, 350), 0x7f7f7fu) << "dimmed beyond the line";

  Edges changed{kW, kH, 0, 0};
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool within_frame = x >= chosen.left - 2 && y >= chosen.top - 2;
      if (within_frame || at(x, y) == 0x7f7f7fu) continue;
      changed = {std::min(changed.left, x), std::min(changed.top, y), std::max(changed.right, x + 1),
                 std::max(changed.bottom, y + 1)};
    }
  ASSERT_FALSE(changed.empty()) << "the size is shown outside the selection";
  const OverlayPicture readout = label_picture("239 \u00d7 179", 1);
  ASSERT_EQ((Size{changed.right - changed.left, changed.bottom - changed.top}), readout.size);
  int wrong = 0;
  for (int y = changed.top; y < changed.bottom; ++y)
    for (int x = changed.left; x < changed.right; ++x)
      wrong += at(x, y) != readout.pixels[(y - changed.top) * readout.size.width + x - changed.left];
  EXPECT_EQ(wrong, 0);
}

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

// Windows of the test's own on the selection's screen, mapped and drawn.
class TestWindows {
 public:
  explicit TestWindows(Display* display) : display_(display) {}
  ~TestWindows() {
    for (Window w : windows_) XDestroyWindow(display_, w);
    XSync(display_, False);
  }
  void add(int x, int y, unsigned width, unsigned height, unsigned border, unsigned long colour) {
    const Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, width, height, border,
                                         BlackPixel(display_, 0), colour);
    XMapRaised(display_, w);
    windows_.push_back(w);
    XSync(display_, False);
  }

 private:
  Display* display_;
  std::vector<Window> windows_;
};

// Input while the window is open (xdotool commands) and the rectangle it selects.
struct InputCase {
  const char* name;
  const char* input;
  CropRect rect;
};

void expect_selects(const PrivateX& x, std::span<const InputCase> cases) {
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    Selection selection = run_selection(x, [&] { ASSERT_TRUE(x.run(std::string("xdotool ") + c.input)); });
    ASSERT_TRUE(selection.is_selected()) << selection.message;
    EXPECT_EQ(selection.rect, c.rect);
  }
}

TEST_F(SelectionWindow, AClickTakesTheTopmostWindowUnderItWithItsBorderAndADragStillSelectsAnArea) {
  TestWindows windows(x_.display());
  windows.add(100, 80, 200, 150, 3, 0x3366cc);   // 206 x 156 with its border
  windows.add(250, 200, 120, 100, 0, 0xcc6633);  // above the first, where they overlap
  windows.add(560, 400, 200, 200, 1, 0x33cc66);  // partly off the screen
  const InputCase cases[] = {
      {"first window", "mousemove 150 120 click 1", {100, 80, 206, 156}},
      {"the upper one where they overlap", "mousemove 260 210 click 1", {250, 200, 120, 100}},
      {"clipped to the screen", "mousemove 600 450 click 1", {560, 400, kW - 560, kH - 400}},
      {"a press that moves two pixels is a click",
       "mousemove 150 120 mousedown 1 mousemove 152 122 mouseup 1",
       {100, 80, 206, 156}},
      {"a drag over a window is an area",
       "mousemove 150 120 mousedown 1 mousemove 180 160 mouseup 1",
       {150, 120, 30, 40}},
  };
  expect_selects(x_, cases);
  // A click on the bare desktop still takes nothing.
  Selection bare = run_selection(x_, [&] { ASSERT_TRUE(x_.run("xdotool mousemove 40 400 click 1")); });
  EXPECT_TRUE(bare.is_cancelled());
}

TEST_F(SelectionWindow, TheWindowUnderThePointerShowsBrightBeforeTheDrag) {
  TestWindows windows(x_.display());
  windows.add(100, 80, 200, 150, 0, 0x3366cc);
  run_selection(x_, [&] {
    ASSERT_TRUE(x_.run("xdotool mousemove 120 100"));
    EXPECT_TRUE(test::eventually([&] {
      const auto screen = test::read_screen(x_.display(), kW, kH);
      // Inside the window at full brightness; beside it dimmed, as far off the pointer's pictures.
      return screen[static_cast<std::size_t>(200) * kW + 280] == 0x3366cc &&
             screen[static_cast<std::size_t>(300) * kW + 500] == ((kPattern(500, 300) >> 1) & 0x7f7f7f);
    }));
    ASSERT_TRUE(x_.run("xdotool key Escape"));
  });
}

TEST_F(SelectionWindow, SpaceHeldMovesTheRectangleAndArrowsMoveTheCornerAPixel) {
  const InputCase cases[] = {
      {"space moves, then the drag grows again",
       "mousemove 100 100 mousedown 1 mousemove 200 200 keydown space mousemove 250 260 keyup space "
       "mousemove 260 270 mouseup 1",
       {150, 160, 110, 110}},
      {"arrows",
       "mousemove 100 100 mousedown 1 mousemove 200 150 key Right Right Down Left Left Left mouseup 1",
       {100, 100, 99, 51}},
  };
  expect_selects(x_, cases);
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
  SelectionTracker moved(100, 50);
  moved.press(10, 10);
  moved.move(30, 20);
  moved.set_mode(DragMode::Move);
  moved.move(40, 25);
  EXPECT_EQ(moved.edges(), (Edges{20, 15, 40, 25}));
  moved.set_mode(DragMode::Grow);
  moved.move(50, 30);
  EXPECT_EQ(moved.edges(), (Edges{20, 15, 50, 30}));

  // Arrows move the corner off the pointer and it stays off as the pointer moves on.
  SelectionTracker nudged(100, 50);
  EXPECT_FALSE(nudged.nudge(1, 0)) << "no corner to move before the drag";
  nudged.press(10, 10);
  nudged.move(30, 20);
  nudged.nudge(1, 0);
  nudged.nudge(0, -1);
  EXPECT_EQ(nudged.edges(), (Edges{10, 10, 31, 19}));
  nudged.move(40, 30);
  nudged.set_mode(DragMode::Move);
  nudged.nudge(-2, 0);
  EXPECT_EQ(nudged.edges(), (Edges{8, 10, 39, 29}));
  nudged.set_mode(DragMode::Grow);
  EXPECT_TRUE(nudged.release(40, 30));
  EXPECT_EQ(nudged.rect(), (CropRect{8, 10, 31, 19}));

  const Edges stack[] = {{10, 10, 20, 20}, {0, 0, 200, 200}};
  EXPECT_EQ(window_at(stack, 15, 15), stack[0]);
  EXPECT_EQ(window_at(stack, 25, 15), stack[1]);
  EXPECT_TRUE(window_at(stack, 250, 15).empty());
  SelectionTracker hovering(100, 50);
  hovering.hover(stack[1]);
  EXPECT_EQ(hovering.shown(), (Edges{0, 0, 100, 50})) << "the window is clipped to the screen";

  SelectionTracker cancelled(100, 50);
  cancelled.press(1, 1);
  cancelled.move(60, 40);
  cancelled.cancel();
  EXPECT_FALSE(cancelled.chosen());
  EXPECT_FALSE(cancelled.dragging());
}

TEST(SelectionLayout, SizeReadoutText) {
  EXPECT_EQ(size_text({0, 0, 640, 480}), "640 \u00d7 480");
  EXPECT_EQ(size_text({10, 20, 13, 1100}), "3 \u00d7 1080");
}

// Screen 640 x 480; a 60 x 20 box.
TEST(SelectionLayout, ReadoutBelowElseAboveElseInsideAlwaysOnTheScreen) {
  struct Case {
    const char* name;
    Edges selection;
    Edges box;
  };
  const Case cases[] = {
      {"below_the_left_corner", {100, 100, 300, 200}, {98, 206, 158, 226}},
      {"above_when_no_room_below", {100, 400, 300, 470}, {98, 374, 158, 394}},
      {"inside_when_no_room_either_way", {100, 10, 300, 470}, {104, 446, 164, 466}},
      {"whole_screen", {0, 0, 640, 480}, {4, 456, 64, 476}},
      {"kept_from_the_left_edge", {0, 100, 50, 200}, {0, 206, 60, 226}},
      {"kept_from_the_right_edge", {620, 100, 640, 200}, {580, 206, 640, 226}},
      {"just_fits_below", {100, 100, 300, 454}, {98, 460, 158, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place_readout(c.selection, {60, 20}, {640, 480}), c.box);
  }
}

// Screen 640 x 480; the magnifier is 124 x 124, the hint 200 x 24; both keep 20
// pixels from the pointer, and where the hint has no room on the other side of
// the pointer it goes 4 pixels past the magnifier.
TEST(SelectionLayout, MagnifierAndHintBesideThePointerFlippedAtTheEdges) {
  struct Case {
    const char* name;
    Point pointer;
    Edges magnifier, hint;
  };
  const Case cases[] = {
      {"middle", {300, 200}, {320, 220, 444, 344}, {320, 156, 520, 180}},
      {"near_the_right", {560, 200}, {416, 220, 540, 344}, {340, 156, 540, 180}},
      {"near_the_bottom", {300, 400}, {320, 256, 444, 380}, {320, 420, 520, 444}},
      {"bottom_right_corner", {639, 479}, {495, 335, 619, 459}, {419, 307, 619, 331}},
      {"top_left_corner", {0, 0}, {20, 20, 144, 144}, {20, 148, 220, 172}},
      {"top_right_corner", {600, 10}, {456, 30, 580, 154}, {380, 158, 580, 182}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Edges magnifier = place_magnifier(c.pointer, {640, 480});
    EXPECT_EQ(magnifier, c.magnifier);
    EXPECT_EQ(place_hint(c.pointer, {200, 24}, {640, 480}, magnifier), c.hint);
  }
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
