#pragma once
// The benchmark's scene: a window over the whole screen showing a page of
// text that scrolls by 2 pixels per tick at 60 ticks per second, with the
// tick's number drawn in its top-left corner as 16 black or white squares
// (most significant bit first) that survive compression and can be read back
// from a decoded frame. Each tick goes to the window in one copy, so a grab
// never sees half of one tick and half of the next.
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace zarn::bench {

inline constexpr int ticks_per_second = 60;
inline constexpr int scroll_per_tick = 2;
inline constexpr int counter_bits = 16;
inline constexpr int counter_square = 24;
inline constexpr int counter_left = 16;
inline constexpr int counter_top = 16;

// How RGB turns into Y' in a decoded file: BT.709 for ours, BT.601 for a file
// whose matrix is not given (what FFmpeg's converter uses then).
enum class LumaMatrix { Bt709, Bt601 };

class ScrollingPage {
 public:
  // Opens its own connection to the display; the window covers the screen.
  ScrollingPage();
  ~ScrollingPage();
  ScrollingPage(const ScrollingPage&) = delete;
  ScrollingPage& operator=(const ScrollingPage&) = delete;
  bool ok() const { return display_ != nullptr; }

  // Shows tick `tick` and waits until the server has done it.
  void show(std::int64_t tick);

  // Limited-range Y' of the area (x, y, width, height) as tick `tick` shows
  // it, row after row: what a perfect recording would decode to.
  std::vector<float> reference_luma(std::int64_t tick, int x, int y, int width, int height, LumaMatrix matrix) const;

  // The same picture as the screen has it: blue, green, red, unused, row after row.
  void render_bgrx(std::int64_t tick, int x, int y, int width, int height, std::vector<std::uint8_t>& out) const;

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int scroll_offset(std::int64_t tick) const;
  // What tick `tick` shows at (x, y) of the screen, 0xRRGGBB.
  std::uint32_t pixel(std::int64_t tick, int offset, int x, int y) const;

  Display* display_ = nullptr;
  Window window_ = 0;
  Pixmap page_ = 0;
  Pixmap back_ = 0;
  GC gc_ = nullptr;
  int width_ = 0, height_ = 0, page_height_ = 0;
  std::vector<std::uint32_t> page_pixels_;  // 0xRRGGBB, read back from the server once
};

// The tick number shown in a decoded picture, from the luma of the squares' centres.
template <typename Frame>
std::int64_t read_counter(const Frame& frame) {
  std::int64_t value = 0;
  for (int bit = 0; bit < counter_bits; ++bit) {
    const int x = counter_left + bit * counter_square + counter_square / 2;
    const int y = counter_top + counter_square / 2;
    value = (value << 1) | (frame.y(x, y) > 125 ? 1 : 0);
  }
  return value;
}

}  // namespace zarn::bench
