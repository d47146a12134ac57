#pragma once
// An area of the screen made ready for the text recognition engine: one grey
// byte per pixel, dark text on a light ground, scaled up when its lines are
// too short for the engine to read well.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/screen.h"

namespace zarn::image {

struct GreyPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, `width` bytes each
  std::uint32_t scale = 1;           // how many times the area was enlarged
};

// Lines shorter than this (in pixels, ascenders to descenders) are enlarged
// towards it: the engine reads text best at about 30 pixels to the line,
// and screen text at 1x is nearer 12 to 16.
inline constexpr std::uint32_t readable_line_height = 30;
// Beyond this the picture only grows, and recognition slows down with it.
inline constexpr std::uint32_t largest_reading_scale = 3;

// The typical height of a line of text in a grey picture with dark text on
// a light ground: the median run of rows that hold ink. 0 when no row does.
std::uint32_t typical_line_height(const GreyPicture& picture);

// How many times to enlarge a picture whose lines are `line_height` high.
std::uint32_t reading_scale(std::uint32_t line_height);

// Cuts `rect` out of BGRX pixels with rows `bitmap_width` pixels long, turns
// it grey, inverts it when its ground is dark and enlarges it as its lines
// need. `rect` must lie inside the bitmap.
GreyPicture prepare_for_reading(std::span<const std::uint8_t> bgrx, std::uint32_t bitmap_width,
                                platform::CropRect rect);

}  // namespace zarn::image
