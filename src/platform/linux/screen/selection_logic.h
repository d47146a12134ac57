#pragma once
// What the selection window does with the pointer, apart from any window
// system, so that the rules can be checked on their own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/screen.h"

namespace zarn::platform {

// Edges in pixels: left/top inclusive, right/bottom exclusive.
struct Edges {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  friend bool operator==(const Edges&, const Edges&) = default;
};

// The topmost of the windows (listed topmost first) that holds the point;
// empty edges when none does.
inline Edges window_at(std::span<const Edges> topmost_first, std::int32_t x, std::int32_t y) {
  for (const Edges& w : topmost_first) {
    if (x >= w.left && x < w.right && y >= w.top && y < w.bottom) return w;
  }
  return {};
}

// Whether a move of the pointer keeps the rectangle's size and carries it along.
enum class DragMode { Grow, Move };

class SelectionTracker {
 public:
  SelectionTracker(std::int32_t width, std::int32_t height) : width_(width), height_(height) {}

  void press(std::int32_t x, std::int32_t y) {
    dragging_ = true;
    ax_ = cx_ = px_ = x;
    ay_ = cy_ = py_ = y;
    nx_ = ny_ = 0;
  }
  // Returns whether the shown rectangle may have changed.
  bool move(std::int32_t x, std::int32_t y) {
    if (!dragging_) return false;
    px_ = x;
    py_ = y;
    const std::int32_t to_x = x + nx_, to_y = y + ny_;
    if (mode_ == DragMode::Move) {
      ax_ += to_x - cx_;
      ay_ += to_y - cy_;
    }
    cx_ = to_x;
    cy_ = to_y;
    return true;
  }
  // Moves the dragged corner by (dx, dy) from where the pointer puts it,
  // for a window system that cannot move the pointer along; with Space held
  // the whole rectangle moves.
  bool nudge(std::int32_t dx, std::int32_t dy) {
    if (!dragging_) return false;
    nx_ += dx;
    ny_ += dy;
    return move(px_, py_);
  }
  // Space held while dragging moves the rectangle instead of growing it.
  void set_mode(DragMode mode) { mode_ = mode; }
  // The window under the pointer before a drag, which a click takes (clipped
  // to the screen); empty edges for none.
  void hover(Edges window) {
    const Edges clipped{std::max(window.left, 0), std::max(window.top, 0), std::min(window.right, width_),
                        std::min(window.bottom, height_)};
    hovered_ = clipped.empty() ? Edges{} : clipped;
  }
  // Returns true when the window is done; a release without a press is ignored.
  bool release(std::int32_t x, std::int32_t y) {
    if (!dragging_) return false;
    move(x, y);
    dragging_ = false;
    // A click, not a drag: the window under it, if any.
    const bool click = std::abs(cx_ - ax_) <= 2 && std::abs(cy_ - ay_) <= 2;
    const Edges e = click && !hovered_.empty() ? hovered_ : edges();
    rect_ = CropRect{static_cast<std::uint32_t>(e.left), static_cast<std::uint32_t>(e.top),
                     static_cast<std::uint32_t>(std::max(0, e.right - e.left)),
                     static_cast<std::uint32_t>(std::max(0, e.bottom - e.top))};
    chosen_ = rect_.width > 2 && rect_.height > 2;
    return true;
  }
  void cancel() {
    dragging_ = false;
    chosen_ = false;
  }

  bool dragging() const { return dragging_; }
  bool chosen() const { return chosen_; }
  CropRect rect() const { return rect_; }

  // The rectangle between anchor and pointer with every edge clamped to the screen.
  Edges edges() const {
    auto cx = [&](std::int32_t v) { return std::clamp(v, 0, width_); };
    auto cy = [&](std::int32_t v) { return std::clamp(v, 0, height_); };
    return Edges{cx(std::min(ax_, cx_)), cy(std::min(ay_, cy_)), cx(std::max(ax_, cx_)), cy(std::max(ay_, cy_))};
  }
  // What the window shows at full brightness right now: the dragged
  // rectangle, or before a drag the window a click would take (empty when nothing).
  Edges shown() const { return dragging_ ? edges() : hovered_; }

 private:
  std::int32_t width_, height_;
  bool dragging_ = false;
  bool chosen_ = false;
  DragMode mode_ = DragMode::Grow;
  Edges hovered_{};
  std::int32_t ax_ = 0, ay_ = 0, cx_ = 0, cy_ = 0;
  std::int32_t px_ = 0, py_ = 0;  // the pointer as last given
  std::int32_t nx_ = 0, ny_ = 0;  // how far the arrow keys moved the corner from it
  CropRect rect_{};
};

// Half brightness: every byte shifted right by one (200 -> 100, 201 -> 100).
// Eight bytes at a time; the mask drops the bit that crosses into each lower byte.
inline void dim_pixels(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t v;
    __builtin_memcpy(&v, in + i, 8);
    v = (v >> 1) & 0x7f7f7f7f7f7f7f7fULL;
    __builtin_memcpy(out + i, &v, 8);
  }
  for (; i < length; ++i) out[i] = static_cast<std::uint8_t>(in[i] >> 1);
}

}  // namespace zarn::platform
