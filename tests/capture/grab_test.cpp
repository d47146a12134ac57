/*
 * Paints the root window of a private X server with a known pattern, captures it and compares size
 * and pixels with that pattern. The grabbing calls are given no display and go by the DISPLAY
 * variable, so a server has to be up and painted before they run. Whole screens, rectangles, crops
 * and two monitors are covered this way. The last test points DISPLAY at an unused number to get
 * the failures.
 */
#include <gtest/gtest.h>

#include "capture_checks.h"
#include "free_display.h"
#include "platform/screen.h"
#include "private_x.h"

namespace zarn::platform {
namespace {

using test::PrivateX;

constexpr int kW = 320, kH = 200;
// Takes positions on the whole screen, so a part is compared starting from its own corner there,
// not from 0, 0.
const test::Pattern kPattern = [](int x, int y) { return test::scrambled(x, y, 1); };

// With and without the shared-memory extension (the fallback reads through the socket).
class Grab : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::vector<std::string> extra;
    if (!GetParam()) extra = {"-extension", "MIT-SHM"};
    x_ = std::make_unique<PrivateX>(kW, kH, extra);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that did not start.
    ASSERT_TRUE(x_->ok());
    test::paint_root(x_->display(), kW, kH, kPattern);
  }
  std::unique_ptr<PrivateX> x_;
};

TEST_P(Grab, WholeScreenIsThePixelsOnScreen) {
  const CaptureOutcome outcome = grab_full_screen();
  ASSERT_TRUE(outcome.is_captured()) << outcome.message;
  EXPECT_EQ(outcome.capture.width, static_cast<std::uint32_t>(kW));
  EXPECT_EQ(outcome.capture.height, static_cast<std::uint32_t>(kH));
  test::expect_capture_shows(outcome.capture, kPattern, 0, 0);
  // Counted after the capture is done: a segment still mapped here would add up with each further
  // capture.
  EXPECT_EQ(test::mapped_shm_segments(), 0);
}

TEST_P(Grab, RectangleAndVirtualScreen) {
  ScreenBitmap part = grab_rect(10, 20, 30, 40);
  ASSERT_TRUE(part);
  // The crop counts from the bitmap's own corner, so its 0, 0 is 10, 20 on the screen, where the
  // pattern is compared.
  auto outcome = crop_to_png(part, CropRect{0, 0, 30, 40});
  ASSERT_TRUE(outcome.is_captured()) << outcome.message;
  test::expect_capture_shows(outcome.capture, kPattern, 10, 20);

  // Starting at 315 with a width of 10 it would end at 325, beyond 320, and it is refused whole,
  // not cut to fit.
  EXPECT_FALSE(grab_rect(kW - 5, 0, 10, 10)) << "a rectangle reaching past the screen";

  const auto all = grab_virtual_screen();
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(all->bitmap.width(), kW);
  EXPECT_EQ(all->bitmap.height(), kH);
  EXPECT_EQ(all->origin_x, 0);
  EXPECT_EQ(all->origin_y, 0);
}

INSTANTIATE_TEST_SUITE_P(SharedMemory, Grab, ::testing::Values(true, false),
                         [](const auto& param_info) { return std::string(param_info.param ? "shm" : "socket"); });

struct CropCase {
  const char* name;
  CropRect rect;
  bool accepted;
};

// GoogleTest finds this function by its name and prints the case's name instead of the struct's
// raw bytes.
void PrintTo(const CropCase& c, std::ostream* os) { *os << c.name; }

class Crop : public ::testing::TestWithParam<CropCase> {};

TEST_P(Crop, AcceptsOnlyRectanglesInsideTheBitmap) {
  PrivateX x(kW, kH);
  ASSERT_TRUE(x.ok());
  test::paint_root(x.display(), kW, kH, kPattern);
  const auto all = grab_virtual_screen();
  ASSERT_TRUE(all.has_value()) << all.error();
  const CropCase c = GetParam();
  const CaptureOutcome outcome = crop_to_png(all->bitmap, c.rect);
  if (!c.accepted) {
    ASSERT_TRUE(outcome.is_failed());
    EXPECT_EQ(outcome.message, "The selected area is outside the screen.");
    return;
  }
  ASSERT_TRUE(outcome.is_captured()) << outcome.message;
  EXPECT_EQ(outcome.capture.width, c.rect.width);
  EXPECT_EQ(outcome.capture.height, c.rect.height);
  test::expect_capture_shows(outcome.capture, kPattern, static_cast<int>(c.rect.x), static_cast<int>(c.rect.y));
}

// A rectangle may end exactly at the size: 310 + 10 is 320 and accepted, 310 + 11 is 321 and
// refused. In the wrapping case 0xffffffff + 2 is 1 in 32 bits, so a check on the plain sum would
// wrongly accept it.
constexpr std::uint32_t W = kW, H = kH;
INSTANTIATE_TEST_SUITE_P(Rectangles, Crop,
                         ::testing::Values(CropCase{"right_edge_at_width", {W - 10, 0, 10, 5}, true},
                                           CropCase{"one_past_the_width", {W - 10, 0, 11, 5}, false},
                                           CropCase{"bottom_edge_at_height", {0, H - 3, 4, 3}, true},
                                           CropCase{"one_past_the_height", {0, H - 3, 4, 4}, false},
                                           CropCase{"one_pixel", {5, 7, 1, 1}, true},
                                           CropCase{"no_width", {0, 0, 0, 5}, false},
                                           CropCase{"no_height", {0, 0, 5, 0}, false},
                                           CropCase{"whole", {0, 0, W, H}, true},
                                           CropCase{"wrapping_offset", {0xffffffffu, 0, 2, 1}, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CropBytes, ZeroBitmapWidthIsRefusedNotDividedBy) {
  const std::vector<std::uint8_t> pixels(16, 0);
  // This form gets the bytes and a width but no height, so working out the height means dividing
  // by the width.
  const CaptureOutcome outcome = crop_to_png(pixels, 0, CropRect{0, 0, 1, 1});
  ASSERT_TRUE(outcome.is_failed());
  EXPECT_EQ(outcome.message, "The selected area is outside the screen.");
}

// Two monitors side by side on one 1280 x 480 screen.
class TwoMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    // Each size is given as pixels/millimetres, followed by the offset. The left monitor takes the
    // output named screen and the right one has none.
    ASSERT_TRUE(x_.run("xrandr --setmonitor left 640/169x480/127+0+0 screen"));
    ASSERT_TRUE(x_.run("xrandr --setmonitor right 640/169x480/127+640+0 none"));
    test::paint_root(x_.display(), 1280, 480, kPattern);
  }
  PrivateX x_{1280, 480};
};

TEST_F(TwoMonitors, WholeScreenIsTheMonitorUnderThePointer) {
  struct Case {
    int px, py, monitor_x;
  };
  // The last two pointers lie on either side of the border: 639 is the left monitor's last column,
  // 640 the right one's first.
  for (const Case c : {Case{100, 100, 0}, Case{900, 300, 640}, Case{639, 479, 0}, Case{640, 0, 640}}) {
    SCOPED_TRACE("pointer at " + std::to_string(c.px) + "," + std::to_string(c.py));
    XWarpPointer(x_.display(), None, DefaultRootWindow(x_.display()), 0, 0, 0, 0, c.px, c.py);
    // XWarpPointer only queues the request. XSync waits until the server has carried it out, so
    // the capture finds the pointer in its new place.
    XSync(x_.display(), False);
    const CaptureOutcome outcome = grab_full_screen();
    ASSERT_TRUE(outcome.is_captured()) << outcome.message;
    EXPECT_EQ(outcome.capture.width, 640u);
    EXPECT_EQ(outcome.capture.height, 480u);
    test::expect_capture_shows(outcome.capture, kPattern, c.monitor_x, 0);
  }
}

TEST(NoScreen, EveryEntryPointSaysSo) {
  const char* old = std::getenv("DISPLAY");
  // A copy, because the pointer from getenv may no longer be valid after setenv.
  const std::string saved = old ? old : "";
  const std::string nowhere = zarn::test::unused_display();
  ASSERT_FALSE(nowhere.empty()) << "every display number is taken";
  setenv("DISPLAY", nowhere.c_str(), 1);  // nothing listens there
  // The results are collected first and checked only after DISPLAY is restored. A failing ASSERT
  // leaves the test at once and would otherwise leave the wrong display set for whatever runs next
  // in this process.
  const CaptureOutcome full = grab_full_screen();
  const auto all = grab_virtual_screen();
  const Selection selection = select_area();
  const bool rect = static_cast<bool>(grab_rect(0, 0, 1, 1));
  // Tests the pointer, not the copy, because a variable that was unset must become unset again and
  // not empty.
  if (old)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
  ASSERT_TRUE(full.is_failed());
  EXPECT_EQ(full.message, "Could not find the screen.");
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error(), "Could not find the screen.");
  ASSERT_TRUE(selection.is_failed());
  EXPECT_EQ(selection.message, "Could not find the screen.");
  EXPECT_FALSE(rect);
}

}  // namespace
}  // namespace zarn::platform
