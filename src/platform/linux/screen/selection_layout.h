#pragma once
// Where the selection window's small pictures go (the size readout, the hint,
// the magnifier) and what the readout says, apart from any window system.
// Everything is in physical pixels of the screen.
#include <algorithm>
#include <cstdint>
#include <string>

#include "selection_logic.h"

namespace zarn::platform {

struct Point {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  std::int32_t width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The white frame and the dark line outside it reach this far past the selection.
constexpr std::int32_t frame_reach = 2;
// Room left between the frame and the readout.
constexpr std::int32_t readout_gap = 4;
// How far the hint and the magnifier keep from the pointer, so neither hides
// what is under it.
constexpr std::int32_t pointer_gap = 20;

// The magnifier: a square of source pixels around the pointer, each drawn as a
// block, inside a dark and a white line.
constexpr std::int32_t magnifier_cells = 15;
constexpr std::int32_t magnifier_zoom = 8;
constexpr std::int32_t magnifier_border = 2;
constexpr std::int32_t magnifier_side = magnifier_cells * magnifier_zoom + 2 * magnifier_border;

inline std::int32_t width_of(Edges e) { return e.right - e.left; }
inline std::int32_t height_of(Edges e) { return e.bottom - e.top; }

// The selection's size as the readout shows it: "640 × 480".
inline std::string size_text(Edges selection) {
  return std::to_string(width_of(selection)) + " \u00d7 " + std::to_string(height_of(selection));
}

namespace layout_detail {

inline Edges box_at(std::int32_t x, std::int32_t y, Size box) { return {x, y, x + box.width, y + box.height}; }

// Moves a box just enough to lie on the screen; a box larger than the screen
// keeps its top-left corner on it.
inline Edges kept_on_screen(Edges e, Size screen) {
  const Size box{width_of(e), height_of(e)};
  const std::int32_t x = std::clamp(e.left, 0, std::max(0, screen.width - box.width));
  const std::int32_t y = std::clamp(e.top, 0, std::max(0, screen.height - box.height));
  return box_at(x, y, box);
}

// Right of the pointer when it fits there, else left of it.
inline std::int32_t beside_x(Point pointer, Size box, Size screen) {
  const std::int32_t right = pointer.x + pointer_gap;
  return right + box.width <= screen.width ? right : pointer.x - pointer_gap - box.width;
}

}  // namespace layout_detail

// The readout sits under the frame's bottom-left corner; where there is no room
// below, above the frame; where there is none above either, inside the
// selection at its bottom-left corner. It always lies wholly on the screen.
inline Edges place_readout(Edges selection, Size box, Size screen) {
  using layout_detail::box_at, layout_detail::kept_on_screen;
  const std::int32_t x = selection.left - frame_reach;
  const std::int32_t below = selection.bottom + frame_reach + readout_gap;
  if (below + box.height <= screen.height) return kept_on_screen(box_at(x, below, box), screen);
  const std::int32_t above = selection.top - frame_reach - readout_gap - box.height;
  if (above >= 0) return kept_on_screen(box_at(x, above, box), screen);
  return kept_on_screen(box_at(selection.left + readout_gap, selection.bottom - readout_gap - box.height, box), screen);
}

// The magnifier goes below and right of the pointer, flipped to the other side
// of it on either axis where the screen ends.
inline Edges place_magnifier(Point pointer, Size screen) {
  using namespace layout_detail;
  const Size box{magnifier_side, magnifier_side};
  const std::int32_t below = pointer.y + pointer_gap;
  const std::int32_t y = below + box.height <= screen.height ? below : pointer.y - pointer_gap - box.height;
  return kept_on_screen(box_at(beside_x(pointer, box, screen), y, box), screen);
}

// The hint goes on the other side of the pointer from the magnifier
// vertically, so the two never cover each other; where the screen ends there,
// past the magnifier on its own side.
inline Edges place_hint(Point pointer, Size box, Size screen, Edges magnifier) {
  using namespace layout_detail;
  const bool magnifier_below = magnifier.top > pointer.y;
  const std::int32_t opposite = magnifier_below ? pointer.y - pointer_gap - box.height : pointer.y + pointer_gap;
  const bool fits = opposite >= 0 && opposite + box.height <= screen.height;
  const std::int32_t past = magnifier_below ? magnifier.bottom + readout_gap : magnifier.top - readout_gap - box.height;
  return kept_on_screen(box_at(beside_x(pointer, box, screen), fits ? opposite : past, box), screen);
}

}  // namespace zarn::platform
