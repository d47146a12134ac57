#pragma once
// PNG writing for screen pictures and PNG reading for the clipboard.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace zarn::image {

// The per-row predictor written in front of every row.
enum class RowFilter : std::uint8_t { Unfiltered = 0, Sub = 1, Up = 2 };

// Where the encoder spent its time, for the benchmark.
struct PngTimings {
  double bands_ms = 0;   // waiting for bands of rows from their source
  double encode_ms = 0;  // pixel conversion, row filtering and compression, interleaved
};

struct PngOptions {
  // SUB gave the smallest files on busy desktops in the capture benchmark
  // (ahead of UP and of no filter), at about the speed of the others.
  RowFilter filter = RowFilter::Sub;
  PngTimings* timings = nullptr;
};

// Encodes blue-green-red-reserved pixels as an 8-bit RGB PNG: not interlaced,
// IHDR, one IDAT and IEND only, zlib at the fastest level (header 78 01).
// `stride` is the distance between rows in bytes (at least width * 4).
std::expected<std::vector<std::uint8_t>, std::string> encode_png_bgrx(const std::uint8_t* bgrx, std::size_t stride,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      const PngOptions& options = {});

// The same for pixels that arrive in bands of rows, so the caller never holds
// the whole picture: `band(first_row, rows, stride)` returns the BGRX rows
// first_row .. first_row + rows - 1 (valid until the next call) and sets the
// distance between them, or returns null when it cannot, which fails the
// encoding with `band_error`.
using BandSource = std::function<const std::uint8_t*(std::uint32_t first_row, std::uint32_t rows, std::size_t& stride)>;
std::expected<std::vector<std::uint8_t>, std::string> encode_png_bands(std::uint32_t width, std::uint32_t height,
                                                                       std::uint32_t band_rows, const BandSource& band,
                                                                       const std::string& band_error,
                                                                       const PngOptions& options = {});

// Decodes any PNG to 8-bit RGBA; grey, grey with alpha, RGB and palette
// pictures are widened. An indexed picture that cannot be expanded gives
// "Unexpected kind of PNG."; other failures give the decoder's text.
std::expected<platform::RgbaImage, std::string> decode_png_rgba(std::span<const std::uint8_t> png);

}  // namespace zarn::image
