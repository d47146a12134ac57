#pragma once
// The small opaque pictures the selection window draws over the frozen screen:
// text labels (the size readout, the hint) and the magnifier. Each is made in
// this process's memory and sent to the window as it is, so the pixels under
// it are never drawn first and nothing flickers.
#include <cstdint>
#include <string_view>
#include <vector>

#include "selection_layout.h"

namespace zarn::platform {

struct OverlayPicture {
  Size size;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, rows of size.width, no gaps
  bool empty() const { return size.width <= 0 || size.height <= 0; }
};

// How many physical pixels a label's pixel takes: 1, or 2 and more on screens
// the desktop has scaled up (Xft.dpi of 192 and more).
int label_scale_for_dpi(double dpi);

// One line of white text on a dark box with a thin lighter edge. Empty when
// no font could be loaded.
OverlayPicture label_picture(std::string_view text, int scale);

// Loads the fonts a label needs, so that the first label drawn in a selection
// window costs no more than later ones. Blocks for a moment.
void prepare_labels();

// The pixels of a `width` x `height` BGRX screen around `pointer`, each as a
// block of magnifier_zoom x magnifier_zoom, with crosshair arms along the
// middle row and column and the middle block outlined; pixels off the screen
// are black.
OverlayPicture magnifier_picture(const std::uint8_t* screen, std::int32_t width, std::int32_t height, Point pointer);

}  // namespace zarn::platform
