/*
 * Checks the PNG encoder and decoder against each other and against libpng, so an error that both
 * share cannot cancel itself out. Seeded random pixels are encoded, the file's chunks are
 * inspected, and both decoders must return the same colours. Band-wise encoding has to match
 * encoding in one go byte for byte. In the other direction, libpng writes kinds of picture that
 * the encoder does not, and the decoder must widen them to RGBA. Hand-built and damaged files then
 * pin down the error texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "image/png.h"
#include "png_checks.h"

namespace zarn::image {
namespace {

// The same seed gives the same bytes on every run, so a failure can be repeated. Each byte is the
// low 8 bits of one generator output.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(gen());
  return v;
}

// extra_stride is padding in bytes after the pixels of a row: a width of 7 with 12 extra gives
// rows of 40 bytes, of which 28 are pixels.
struct EncodeCase {
  std::uint32_t width, height;
  std::size_t extra_stride;
  RowFilter filter;
};

// GoogleTest finds this by argument-dependent lookup and prints the case readably, where it would
// otherwise dump raw bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << c.width << 'x' << c.height << " filter " << static_cast<int>(c.filter);
}

class EncodeRoundTrip : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeRoundTrip, BothDecodersSeeTheSameRgbAndTheLayoutIsMinimal) {
  const EncodeCase c = GetParam();
  const std::size_t stride = std::size_t{c.width} * 4 + c.extra_stride;
  // The padding and the unused fourth byte are random too, so an encoder that took either for
  // colour would be caught by the comparison.
  auto bgrx = random_bytes(stride * c.height, c.width * 31 + c.height);
  // Every third row repeats the one above, so the deflater finds long matches too.
  for (std::uint32_t y = 2; y < c.height; y += 3)
    std::copy_n(bgrx.begin() + static_cast<std::ptrdiff_t>(stride * (y - 1)), stride,
                bgrx.begin() + static_cast<std::ptrdiff_t>(stride * y));
  auto png = encode_png_bgrx(bgrx.data(), stride, c.width, c.height, {.filter = c.filter});
  ASSERT_TRUE(png.has_value()) << png.error();

  const auto layout = test::read_layout(*png);
  ASSERT_TRUE(layout.has_value());
  // The whole list is compared, so a second IDAT or any optional chunk fails as well.
  EXPECT_EQ(layout->chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_TRUE(layout->crcs_ok);
  EXPECT_EQ(layout->width, c.width);
  EXPECT_EQ(layout->height, c.height);
  EXPECT_EQ(layout->bit_depth, 8);
  // Colour type 2 is RGB without alpha, which is why the decoded alpha further down has to be
  // filled in.
  EXPECT_EQ(layout->colour_type, 2);
  EXPECT_EQ(layout->interlace, 0);
  // 0x78 stands for deflate with a 32 KiB window. 0x01 marks the fastest level and makes the pair
  // divisible by 31, as zlib requires: 0x7801 is 30721, or 31 times 991.
  EXPECT_EQ(layout->zlib_header[0], 0x78);
  EXPECT_EQ(layout->zlib_header[1], 0x01);
  // A row inflates to one filter byte and three bytes a pixel, so 7 by 3 pixels give (21 + 1) * 3
  // = 66 bytes.
  EXPECT_TRUE(test::zlib_stream_ok(*png, (std::size_t{c.width} * 3 + 1) * c.height));

  const auto expected = test::expected_rgb(bgrx.data(), stride, c.width, c.height);
  std::uint32_t w = 0, h = 0;
  const auto by_libpng = test::libpng_rgb(*png, w, h);
  ASSERT_TRUE(by_libpng.has_value());
  EXPECT_EQ(w, c.width);
  EXPECT_EQ(h, c.height);
  EXPECT_EQ(*by_libpng, expected);

  const auto ours = decode_png_rgba(*png);
  ASSERT_TRUE(ours.has_value()) << ours.error();
  EXPECT_EQ(ours->width, c.width);
  EXPECT_EQ(ours->height, c.height);
  EXPECT_EQ(test::rgba_to_rgb(ours->pixels), expected);
  // Alpha sits at index 3, 7, 11 and so on. ASSERT stops at the first wrong one instead of
  // reporting every pixel.
  for (std::size_t i = 3; i < ours->pixels.size(); i += 4) ASSERT_EQ(ours->pixels[i], 255);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, EncodeRoundTrip,
    ::testing::Values(EncodeCase{1, 1, 0, RowFilter::Up}, EncodeCase{1, 1, 0, RowFilter::Sub},
                      EncodeCase{7, 3, 0, RowFilter::Unfiltered}, EncodeCase{7, 3, 12, RowFilter::Up},
                      EncodeCase{301, 17, 4, RowFilter::Sub}, EncodeCase{301, 17, 0, RowFilter::Up},
                      EncodeCase{640, 200, 0, RowFilter::Unfiltered},
                      // Many slices of rows for the deflater, and rows wider than a slice.
                      EncodeCase{700, 600, 0, RowFilter::Sub}, EncodeCase{50000, 3, 4, RowFilter::Up},
                      EncodeCase{1024, 400, 8, RowFilter::Up},
                      // Large enough to be compressed in two halves side by side: the
                      // second half's first row filters against the first's last.
                      EncodeCase{1024, 700, 0, RowFilter::Up}, EncodeCase{1201, 601, 4, RowFilter::Sub},
                      EncodeCase{700000, 2, 0, RowFilter::Up}));

// Rows handed over in bands give the same file as the whole picture at once,
// whatever the band height (UP must reach across band boundaries).
TEST(EncodeBands, SameFileAsTheWholePicture) {
  // 23 rows do not divide evenly by 4 or 7, so the last band is short: bands of 4 end with one of
  // 3 rows. The height of 28 exceeds the picture and must be cut to 23.
  constexpr std::uint32_t kWidth = 37, kHeight = 23;
  const std::size_t stride = kWidth * 4;
  const auto bgrx = random_bytes(stride * kHeight, 99);
  for (RowFilter filter : {RowFilter::Unfiltered, RowFilter::Sub, RowFilter::Up})
    for (std::uint32_t band_rows : {1u, 4u, 7u, kHeight, kHeight + 5}) {
      SCOPED_TRACE("filter " + std::to_string(static_cast<int>(filter)) + ", bands of " + std::to_string(band_rows));
      const auto whole = encode_png_bgrx(bgrx.data(), stride, kWidth, kHeight, {.filter = filter});
      ASSERT_TRUE(whole.has_value());
      std::vector<std::uint8_t> band;  // a copy, so no band can peek at its neighbours
      std::uint32_t next = 0;
      auto banded = encode_png_bands(
          kWidth, kHeight, band_rows,
          [&](std::uint32_t first, std::uint32_t rows, std::size_t& band_stride) -> const std::uint8_t* {
            // Bands must be asked for from the top down, without gaps or repeats.
            EXPECT_EQ(first, next);
            next = first + rows;
            // Asking for rows beyond the picture would read past the end of bgrx here. The buffer
            // is reused, so a returned pointer holds only until the next call.
            band.assign(bgrx.begin() + static_cast<std::ptrdiff_t>(stride * first),
                        bgrx.begin() + static_cast<std::ptrdiff_t>(stride * (first + rows)));
            band_stride = stride;
            return band.data();
          },
          "unreadable", {.filter = filter});
      ASSERT_TRUE(banded.has_value()) << banded.error();
      EXPECT_EQ(next, kHeight);
      // Compared inside EXPECT_TRUE so that a mismatch does not print two whole files.
      EXPECT_TRUE(*banded == *whole);
    }
}

// Eight rows in bands of two would take four calls. A null band has to end the work at the first,
// with the caller's text as the error.
TEST(EncodeBands, AFailingBandFailsWithTheGivenText) {
  int calls = 0;
  auto png = encode_png_bands(
      8, 8, 2,
      [&](std::uint32_t, std::uint32_t, std::size_t&) -> const std::uint8_t* {
        ++calls;
        return nullptr;
      },
      "The screen could not be read.");
  ASSERT_FALSE(png.has_value());
  EXPECT_EQ(png.error(), "The screen could not be read.");
  EXPECT_EQ(calls, 1);
}

// The buffer is large enough for each call, so only the stated sizes are at fault. In the last
// one, 4 pixels need 16 bytes a row and the stride says 12.
TEST(Encode, RefusesAPictureWithoutSizeOrWithShortRows) {
  const std::vector<std::uint8_t> pixels(64, 1);
  EXPECT_FALSE(encode_png_bgrx(pixels.data(), 16, 0, 1).has_value());
  EXPECT_FALSE(encode_png_bgrx(pixels.data(), 16, 4, 0).has_value());
  EXPECT_FALSE(encode_png_bgrx(pixels.data(), 12, 4, 1).has_value());
}

// Pictures of other kinds, written by libpng, come back as RGBA.
struct KindCase {
  const char* name;
  png_uint_32 format;
  int channels;  // of the input given to libpng
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class DecodeKinds : public ::testing::TestWithParam<KindCase> {};

// Writes a small picture of the given kind with libpng, works out by hand what its RGBA form must
// be, and compares the decoder's result pixel by pixel.
TEST_P(DecodeKinds, WidensToRgba) {
  const KindCase c = GetParam();
  constexpr std::uint32_t kW = 13, kH = 5;
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> colormap;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kW;
  image.height = kH;
  image.format = c.format;
  if (c.format & PNG_FORMAT_FLAG_COLORMAP) {
    // Four RGBA colours, one translucent, so the palette gets a tRNS chunk.
    colormap = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 10, 20, 30, 255};
    image.colormap_entries = 4;
    // Palette indices run 0, 1, 2, 3 and over again, so each colour is used.
    for (std::uint32_t i = 0; i < kW * kH; ++i) input.push_back(static_cast<std::uint8_t>(i % 4));
  } else {
    input = random_bytes(std::size_t{kW} * kH * c.channels, 7);
    // With 2 or 4 channels the last one is alpha, so the loop below starts there and steps by
    // whole pixels: bytes 1, 3, 5 for grey with alpha.
    if (c.channels == 2 || c.channels == 4)  // alpha 0 or 255 so it survives exactly
      for (std::size_t i = c.channels - 1; i < input.size(); i += c.channels) input[i] = input[i] & 1 ? 255 : 0;
  }
  std::vector<std::uint8_t> png(1 << 16);
  // Goes in as the room available and comes back as the bytes written, to which the buffer is then
  // cut.
  png_alloc_size_t size = png.size();
  ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, input.data(), 0,
                                        colormap.empty() ? nullptr : colormap.data()))
      << image.message;
  png.resize(size);

  std::vector<std::uint8_t> expected;
  for (std::uint32_t i = 0; i < kW * kH; ++i) {
    if (!colormap.empty()) {
      // Four bytes an entry: index 3 starts at byte 12 and gives 10, 20, 30, 255.
      const std::uint8_t* entry = &colormap[input[i] * 4u];
      expected.insert(expected.end(), entry, entry + 4);
      continue;
    }
    const std::uint8_t* p = &input[std::size_t{i} * c.channels];
    switch (c.channels) {
      case 1:
        // Grey fills all three colours, and a kind without alpha comes back opaque.
        expected.insert(expected.end(), {p[0], p[0], p[0], 255});
        break;
      case 2:
        expected.insert(expected.end(), {p[0], p[0], p[0], p[1]});
        break;
      case 3:
        expected.insert(expected.end(), {p[0], p[1], p[2], 255});
        break;
      default:
        expected.insert(expected.end(), {p[0], p[1], p[2], p[3]});
        break;
    }
  }
  const auto decoded = decode_png_rgba(png);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->width, kW);
  EXPECT_EQ(decoded->height, kH);
  // libpng stores fully transparent pixels as it likes; compare their alpha only.
  ASSERT_EQ(decoded->pixels.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); i += 4) {
    if (expected[i + 3] == 0) {
      EXPECT_EQ(decoded->pixels[i + 3], 0) << "pixel " << i / 4;
      continue;
    }
    EXPECT_EQ(std::vector<std::uint8_t>(decoded->pixels.begin() + i, decoded->pixels.begin() + i + 4),
              std::vector<std::uint8_t>(expected.begin() + i, expected.begin() + i + 4))
        << "pixel " << i / 4;
  }
}

// The name of the kind becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, DecodeKinds,
                         ::testing::Values(KindCase{"grey", PNG_FORMAT_GRAY, 1},
                                           KindCase{"grey_alpha", PNG_FORMAT_GA, 2}, KindCase{"rgb", PNG_FORMAT_RGB, 3},
                                           KindCase{"rgba", PNG_FORMAT_RGBA, 4},
                                           KindCase{"palette", PNG_FORMAT_RGBA_COLORMAP, 1}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Writes one PNG chunk: length, type, data, checksum. The length counts the data alone, and both
// numbers go out with the highest byte first, so a length of 13 becomes 0, 0, 0, 13.
void append_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  const auto len = static_cast<std::uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(len >> s));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The checksum covers type and data but not the length, hence the start taken after the length
  // and the 4 added for the type.
  const auto crc = static_cast<std::uint32_t>(crc32(0, out.data() + start, len + 4));
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(crc >> s));
}

TEST(Decode, IndexedPictureWithoutPaletteIsAnUnexpectedKind) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // A picture of 2 by 1 pixels with 8 bits and colour type 3, which needs a palette; no PLTE chunk
  // follows. Checksums and image data are valid, so the missing palette is the only thing to
  // complain of.
  append_chunk(png, "IHDR", {0, 0, 0, 2, 0, 0, 0, 1, 8, 3, 0, 0, 0});
  std::vector<std::uint8_t> raw = {0, 0, 0};  // one row: filter byte and two indices
  std::vector<std::uint8_t> packed(64);
  uLongf packed_size = packed.size();
  ASSERT_EQ(compress(packed.data(), &packed_size, raw.data(), raw.size()), Z_OK);
  // compress has set packed_size to the length of the stream; the unused rest of the buffer must
  // not end up in the chunk.
  packed.resize(packed_size);
  append_chunk(png, "IDAT", packed);
  append_chunk(png, "IEND", {});
  const auto decoded = decode_png_rgba(png);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), "Unexpected kind of PNG.");
}

// The decoder's messages are what a user reads (a refused watermark, say):
// plain sentences, never the library's own texts.
TEST(Decode, BrokenFilesSayWhatIsWrongInPlainWords) {
  std::vector<std::uint8_t> pixels(16 * 16 * 4, 90);
  auto png = encode_png_bgrx(pixels.data(), 64, 16, 16);
  ASSERT_TRUE(png.has_value());
  const std::vector<std::uint8_t> truncated(png->begin(), png->begin() + png->size() / 2);
  std::vector<std::uint8_t> bad_crc = *png;
  // Byte 41: 8 of signature, 25 of the IHDR chunk (4 length, 4 type, 13 data, 4 checksum), then 8
  // for the length and type of IDAT. The data changes and its stored checksum does not, so the two
  // disagree.
  bad_crc[8 + 25 + 8] ^= 0xff;  // first byte of the image data
  std::vector<std::uint8_t> no_width = *png;
  // The width takes bytes 16 to 19, after the signature and the length and type of IHDR. The
  // checksum of IHDR is not renewed, so the expected message also requires that the missing size
  // is reported ahead of the mismatch.
  for (int i = 16; i < 20; ++i) no_width[static_cast<std::size_t>(i)] = 0;
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* message;
  } cases[] = {
      {"cut in half", truncated, "The PNG picture is cut short."},
      {"a damaged checksum", bad_crc, "The PNG picture is damaged."},
      {"text", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}, "This is not a PNG picture."},
      {"nothing", {}, "This is not a PNG picture."},
      {"a width of 0", no_width, "The picture has no size."},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_png_rgba(c.file);
    // ASSERT, because reading the error of a result that holds a picture would not be valid.
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded.error(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace zarn::image
