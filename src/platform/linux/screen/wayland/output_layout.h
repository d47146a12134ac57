#pragma once
// The outputs of a Wayland compositor put together into one picture of the
// whole layout, the way the selection window and the capture flows see a
// screen.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "output_grab.h"
#include "platform/screen.h"

namespace zarn::platform::wayland {

// Where an output lies in the layout, in logical pixels.
struct OutputPlace {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::int32_t scale = 1;
};

OutputPlace place_of(const OutputPicture& output);

// A bitmap of that size on the heap, all black; an empty one without memory.
ScreenBitmap black_bitmap(std::int32_t width, std::int32_t height);

// The whole layout drawn at the largest scale of any output, so that the
// sharpest output keeps every pixel; outputs at a smaller scale are enlarged
// pixel by pixel. Gaps in the layout are black.
struct ComposedLayout {
  ScreenBitmap bitmap;
  std::int32_t left = 0, top = 0;  // the layout's top-left corner, logical pixels
  std::int32_t scale = 1;          // pixels of the bitmap per logical pixel
  std::vector<OutputPlace> outputs;
};

// "The screen could not be read." when there is no output or no memory.
std::expected<ComposedLayout, std::string> compose_outputs(const std::vector<OutputPicture>& outputs);

std::int32_t largest_scale(const std::vector<OutputPicture>& outputs);

// A rectangle in pixels of the layout drawn at some scale: logical pixels
// times that scale, counted from the layout's logical 0, 0.
struct LayoutArea {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// Draws what the outputs show of `area` at `scale` into `into` (BGRX, rows of
// area.width pixels), black where no output is.
void compose_area(const std::vector<OutputPicture>& outputs, std::int32_t scale, const LayoutArea& area,
                  std::span<std::uint8_t> into);

// The other way round: one picture of the whole layout (as a desktop's
// screenshot portal gives it) cut into one picture per output, each at the
// picture's scale. "The screen could not be read." when the picture is not the
// layout at a whole scale.
std::expected<std::vector<OutputPicture>, std::string> cut_layout(const ScreenBitmap& picture,
                                                                  const std::vector<OutputShape>& outputs);

// The output that holds the point (logical pixels), else the nearest one.
std::size_t output_at(const std::vector<OutputPlace>& outputs, std::int32_t x, std::int32_t y);

}  // namespace zarn::platform::wayland
