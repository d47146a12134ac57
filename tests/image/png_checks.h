/*
 * Takes a whole PNG in memory apart in three ways: read_layout walks the chunks, zlib_stream_ok
 * joins the image data and inflates it, and libpng_rgb yields pixels. The two remaining converters
 * bring source pixels and RGBA output to the same packed RGB, so that a test can compare plain
 * byte vectors. Nothing is kept between calls, but zlib_stream_ok relies on chunk lengths that
 * read_layout has checked and so comes after it.
 */
#pragma once
// Independent checks of a PNG file: its chunk layout and CRCs read by hand,
// and its pixels decoded by libpng (a second decoder next to the program's own).
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zarn::test {

struct PngLayout {
  std::vector<std::string> chunks;  // chunk types in file order
  // A wrong CRC is noted here and does not stop the walk, so a test can tell it from a broken
  // layout.
  bool crcs_ok = true;
  std::uint32_t width = 0, height = 0;
  // No header byte can yield -1, so it shows that no IHDR was read.
  int bit_depth = 0, colour_type = -1, interlace = -1;
  std::uint8_t zlib_header[2] = {0, 0};
};

// Big-endian, as PNG stores its numbers: 00 00 01 2D gives 301. Each byte is widened to unsigned
// before the shift, so a high top byte cannot reach a sign bit.
inline std::uint32_t read_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline std::optional<PngLayout> read_layout(std::span<const std::uint8_t> png) {
  static constexpr std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), kSig, 8) != 0) return std::nullopt;
  PngLayout layout;
  std::size_t at = 8;
  // A chunk takes 12 bytes besides its data: 4 for the length, 4 for the type and 4 for the CRC.
  // The length is checked against the file before data or CRC are touched.
  while (at + 12 <= png.size()) {
    const std::uint32_t length = read_u32(png.data() + at);
    if (at + 12 + length > png.size()) return std::nullopt;
    const std::string type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
    const std::uint8_t* data = png.data() + at + 8;
    // The CRC covers the type and the data but not the length field, hence the start at + 4 and
    // the 4 extra bytes.
    const auto crc = static_cast<std::uint32_t>(crc32(0, png.data() + at + 4, length + 4));
    if (crc != read_u32(data + length)) layout.crcs_ok = false;
    if (type == "IHDR" && length == 13) {
      layout.width = read_u32(data);
      layout.height = read_u32(data + 4);
      layout.bit_depth = data[8];
      layout.colour_type = data[9];
      layout.interlace = data[12];
    }
    // The zlib stream may run across several IDAT chunks and has its header in the first. The type
    // is appended further down, so back() is still the previous chunk here.
    if (type == "IDAT" && (layout.chunks.empty() || layout.chunks.back() != "IDAT") && length >= 2) {
      layout.zlib_header[0] = data[0];
      layout.zlib_header[1] = data[1];
    }
    layout.chunks.push_back(type);
    at += 12 + length;
  }
  // Fewer than 12 bytes left over cannot be a chunk, so such a tail makes the file malformed.
  if (at != png.size()) return std::nullopt;
  return layout;
}

// Inflates the image data with zlib itself, which checks the stream's end and checksum.
inline bool zlib_stream_ok(std::span<const std::uint8_t> png, std::size_t expected_size) {
  std::vector<std::uint8_t> idat;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = read_u32(png.data() + at);
    if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0)
      idat.insert(idat.end(), png.data() + at + 8, png.data() + at + 8 + length);
    at += 12 + length;
  }
  // The spare byte exposes a stream that is too long: where 66 bytes are expected and 67 come out,
  // total_out no longer matches.
  std::vector<std::uint8_t> raw(expected_size + 1);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = idat.data();
  zs.avail_in = static_cast<uInt>(idat.size());
  zs.next_out = raw.data();
  zs.avail_out = static_cast<uInt>(raw.size());
  const int rc = inflate(&zs, Z_FINISH);
  // Z_STREAM_END means that the stream was complete and its checksum matched. Input left over
  // would be bytes behind the end of the stream.
  const bool ok = rc == Z_STREAM_END && zs.total_out == expected_size && zs.avail_in == 0;
  inflateEnd(&zs);
  return ok;
}

// Decodes with libpng's simplified reader to packed 8-bit RGB.
inline std::optional<std::vector<std::uint8_t>> libpng_rgb(std::span<const std::uint8_t> png, std::uint32_t& width,
                                                           std::uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // Must be set between the two libpng calls: the first fills in the dimensions, and
  // PNG_IMAGE_SIZE below depends on both them and the format.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  width = image.width;
  height = image.height;
  return pixels;
}

// BGRX rows (with `stride` bytes per row) as packed RGB, the way a PNG must show them.
inline std::vector<std::uint8_t> expected_rgb(const std::uint8_t* bgrx, std::size_t stride, std::uint32_t width,
                                              std::uint32_t height) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Padding at the end of a row is stepped over by the stride, and the fourth byte is dropped:
      // 10, 20, 30, x becomes 30, 20, 10.
      const std::uint8_t* p = bgrx + stride * y + std::size_t{x} * 4;
      rgb.insert(rgb.end(), {p[2], p[1], p[0]});
    }
  return rgb;
}

// Drops the alpha byte without blending, so the colours stay as decoded.
inline std::vector<std::uint8_t> rgba_to_rgb(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(rgba.size() / 4 * 3);
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
  return rgb;
}

}  // namespace zarn::test
