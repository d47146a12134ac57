// The grabber alone against a private X server: exact pixels, no encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "private_x.h"
#include "video/linux_video_recorder.h"
#include "x_scene.h"

namespace {

using zarn::platform::VideoArea;
using zarn::test::PointerLook;

constexpr int screen_width = 320;
constexpr int screen_height = 240;

// One frame of the area, as the recorder would grab it into a buffer of the grabber's.
std::vector<std::uint8_t> grab(const VideoArea& area) {
  // Locals die in reverse order, the buffer before the grabber and the grabber before the
  // recorder, so the pixels are copied into the result while their buffer still lives.
  auto recorder = zarn::linux_video::make_video_recorder();
  auto grabber = recorder->open_grabber(area);
  EXPECT_TRUE(grabber) << (grabber ? "" : grabber.error().detail);
  if (!grabber) return {};
  auto buffer = (*grabber)->make_buffer(zarn::platform::BufferUse::Certain);
  EXPECT_TRUE(buffer) << (buffer ? "" : buffer.error().detail);
  if (!buffer) return {};
  // Filled with a value that is not black, so that parts beyond the screen pass only if the
  // grabber writes them. A buffer that started as zeros would look right there even if left alone.
  std::fill((*buffer)->pixels().begin(), (*buffer)->pixels().end(), std::uint8_t{0xAB});
  (*grabber)->grab(**buffer);
  const auto pixels = (*buffer)->pixels();
  EXPECT_EQ(pixels.size(), static_cast<std::size_t>(area.width) * area.height * 4);
  return {pixels.begin(), pixels.end()};
}

std::uint32_t rgb_at(const std::vector<std::uint8_t>& frame, int width, int x, int y) {
  // Rows follow each other without padding, 4 bytes a pixel: blue, green, red and one that is
  // ignored. In a frame 64 wide, (2, 1) starts at byte (64 + 2) x 4 = 264.
  const std::uint8_t* p = &frame[(static_cast<std::size_t>(y) * width + x) * 4];
  return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// gtest builds a new fixture for each test, and with it a new X server, so paint, pointer and
// windows do not carry over.
class X11Grabber : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << "Xvfb did not start";
    // The pointer waits in the bottom-right corner unless a test moves it.
    zarn::test::set_root_pointer(x_.display(), PointerLook::Invisible);
  }
  zarn::test::PrivateX x_{screen_width, screen_height};
};

TEST_F(X11Grabber, CopiesTheAreaAsTheScreenShowsIt) {
  zarn::test::paint_root(x_.display(), screen_width, screen_height,
                         [](int x, int y) { return zarn::test::scrambled(x, y, 7); });
  // The reference is read back from the server, not computed again from the pattern. Frame pixel
  // (0, 0) is compared with screen pixel 30 x 320 + 40 = 9640.
  const auto screen = zarn::test::read_screen(x_.display(), screen_width, screen_height);
  const VideoArea area{40, 30, 64, 48};
  const auto frame = grab(area);
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x)
      ASSERT_EQ(rgb_at(frame, area.width, x, y), screen[(area.y + y) * screen_width + area.x + x])
          << "at " << x << "," << y;
}

TEST_F(X11Grabber, PartsOfTheAreaBeyondTheScreenAreBlack) {
  // Setting the lowest bit of each channel keeps painted pixels from being black, so black in a
  // frame can only mean beyond the screen.
  zarn::test::paint_root(x_.display(), screen_width, screen_height,
                         [](int x, int y) { return zarn::test::scrambled(x, y, 11) | 0x010101; });
  const auto screen = zarn::test::read_screen(x_.display(), screen_width, screen_height);
  // The first hangs over the left and bottom edges: its columns 0 to 9 and rows 40 to 63 must be
  // black. The second hangs over the top and right edges, and the last two miss the screen
  // altogether.
  const VideoArea areas[] = {{-10, 200, 32, 64}, {300, -6, 40, 16}, {400, 400, 16, 16}, {-100, -100, 16, 16}};
  for (const VideoArea& area : areas) {
    SCOPED_TRACE(testing::Message() << area.x << "," << area.y);
    const auto frame = grab(area);
    for (int y = 0; y < area.height; ++y) {
      for (int x = 0; x < area.width; ++x) {
        const int sx = area.x + x, sy = area.y + y;
        const bool on_screen = sx >= 0 && sy >= 0 && sx < screen_width && sy < screen_height;
        const std::uint32_t expected = on_screen ? screen[sy * screen_width + sx] : 0;
        ASSERT_EQ(rgb_at(frame, area.width, x, y), expected) << "at " << x << "," << y;
      }
    }
  }
}

// The pointer's picture is 16 x 16 opaque green with its hot spot at (5, 7).
TEST_F(X11Grabber, DrawsThePointerWithItsHotSpotOnThePointersPosition) {
  zarn::test::paint_root(x_.display(), screen_width, screen_height, [](int, int) { return 0x808080u; });
  zarn::test::set_root_pointer(x_.display(), PointerLook::Square);
  const VideoArea area{40, 30, 128, 96};
  // left is pointer_x - 5 - 40 and top is pointer_y - 7 - 30, so the pointer at (140, 110) puts
  // the corner at (95, 73). Negative corners are cut at the frame's edge, and from left 125 only 3
  // of the 16 columns fit into 128.
  const struct {
    const char* name;
    int pointer_x, pointer_y;  // on the screen
    int left, top;             // where the picture's top-left corner lands in the frame
  } cases[] = {
      {"inside", 140, 110, 95, 73},
      {"over the area's top-left corner", 42, 33, -3, -4},
      {"over the area's right edge", 170, 60, 125, 23},
      {"outside", 10, 10, -35, -27},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zarn::test::warp_pointer(x_.display(), c.pointer_x, c.pointer_y);
    const auto frame = grab(area);
    for (int y = 0; y < area.height; ++y) {
      for (int x = 0; x < area.width; ++x) {
        const bool in_pointer = x >= c.left && x < c.left + 16 && y >= c.top && y < c.top + 16;
        ASSERT_EQ(rgb_at(frame, area.width, x, y), in_pointer ? 0x00ff00u : 0x808080u) << "at " << x << "," << y;
      }
    }
  }
}

TEST_F(X11Grabber, AnInvisiblePointerLeavesNoTrace) {
  zarn::test::paint_root(x_.display(), screen_width, screen_height, [](int, int) { return 0x808080u; });
  zarn::test::warp_pointer(x_.display(), 100, 80);
  const VideoArea area{40, 30, 128, 96};
  // Square goes first to prove that the count sees a pointer here: with its corner at (55, 43),
  // all 16 x 16 = 256 pixels lie in the frame. Only then does a count of 0 mean hidden.
  for (const auto look : {PointerLook::Square, PointerLook::Invisible}) {
    zarn::test::set_root_pointer(x_.display(), look);
    const auto frame = grab(area);
    int pointer_pixels = 0;
    for (int y = 0; y < area.height; ++y)
      for (int x = 0; x < area.width; ++x) pointer_pixels += rgb_at(frame, area.width, x, y) != 0x808080u;
    EXPECT_EQ(pointer_pixels, look == PointerLook::Square ? 256 : 0);
  }
}

TEST_F(X11Grabber, EachGrabIsAFreshLookAtTheScreen) {
  zarn::test::paint_root(x_.display(), screen_width, screen_height, [](int, int) { return 0x808080u; });
  const VideoArea area{40, 30, 128, 96};
  auto recorder = zarn::linux_video::make_video_recorder();
  auto grabber = recorder->open_grabber(area);
  ASSERT_TRUE(grabber);
  // A spare's memory comes page by page; it must read the same.
  auto first = (*grabber)->make_buffer(zarn::platform::BufferUse::Certain);
  auto second = (*grabber)->make_buffer(zarn::platform::BufferUse::Spare);
  ASSERT_TRUE(first && second);
  (*grabber)->grab(**first);
  zarn::test::map_solid_window(x_.display(), 100, 60, 30, 20, 0x0000ff);
  (*grabber)->grab(**second);
  // Both are copied after the second grab, so the first buffer must still hold its own frame by
  // then.
  const std::vector<std::uint8_t> before((*first)->pixels().begin(), (*first)->pixels().end());
  const std::vector<std::uint8_t> after((*second)->pixels().begin(), (*second)->pixels().end());
  EXPECT_EQ(rgb_at(before, area.width, 70, 40), 0x808080u);
  // The window at screen (100, 60), 30 x 20, covers frame (60, 30) to (89, 49). Two checks take
  // its corner pixels and two the pixels just outside them.
  EXPECT_EQ(rgb_at(after, area.width, 60, 30), 0x0000ffu);
  EXPECT_EQ(rgb_at(after, area.width, 89, 49), 0x0000ffu);
  EXPECT_EQ(rgb_at(after, area.width, 90, 49), 0x808080u);
  EXPECT_EQ(rgb_at(after, area.width, 59, 30), 0x808080u);
}

}  // namespace
