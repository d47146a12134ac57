#include "image/png.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <spng.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <iterator>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "platform/memory.h"

namespace zarn::image {
namespace {

using Encoded = std::expected<std::vector<std::uint8_t>, std::string>;
constexpr const char* not_compressed = "The picture could not be compressed.";

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t chunk_crc(const std::uint8_t* type_and_data, std::size_t size) {
  return crc32_gzip_refl(0, type_and_data, size);
}

// Turns one row of BGRX into filtered RGB in a single pass. The filters read
// the source pixels directly, so no unfiltered copy of the previous row is kept.
// Pixels from `first` on; those before it are done already.
void filter_pixels(const std::uint8_t* src, const std::uint8_t* above, std::uint8_t* out, std::uint32_t first,
                   std::uint32_t width, RowFilter filter) {
  src += std::size_t{first} * 4;
  out += std::size_t{first} * 3;
  if (above) above += std::size_t{first} * 4;
  for (std::uint32_t x = first; x < width; ++x, src += 4, out += 3) {
    std::uint8_t r = 0, g = 0, b = 0;
    if (filter == RowFilter::Sub && x > 0) {
      r = src[-2];
      g = src[-3];
      b = src[-4];
    } else if (filter == RowFilter::Up && above) {
      r = above[2];
      g = above[1];
      b = above[0];
      above += 4;
    }
    out[0] = static_cast<std::uint8_t>(src[2] - r);
    out[1] = static_cast<std::uint8_t>(src[1] - g);
    out[2] = static_cast<std::uint8_t>(src[0] - b);
  }
}

#if defined(__x86_64__)
// Four pixels at a time: subtract the reference pixels bytewise, then one
// shuffle drops the padding byte and turns BGR into RGB. Each store writes
// four bytes past the twelve it means, which the next store or row overwrites;
// the row buffer has room for them at its end. Returns the pixels done.
__attribute__((target("ssse3"))) std::uint32_t filter_pixels_ssse3(const std::uint8_t* src, const std::uint8_t* above,
                                                                   std::uint8_t* out, std::uint32_t width,
                                                                   RowFilter filter) {
  const __m128i to_rgb = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  // SUB's first pixel has no left neighbour: leave it to the plain loop.
  std::uint32_t x = filter == RowFilter::Sub ? 1 : 0;
  if (filter == RowFilter::Up && above == nullptr) filter = RowFilter::Unfiltered;
  for (; x + 4 <= width; x += 4) {
    const std::uint8_t* at = src + std::size_t{x} * 4;
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i reference = _mm_setzero_si128();
    if (filter == RowFilter::Sub)
      reference = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 4));
    else if (filter == RowFilter::Up)
      reference = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + std::size_t{x} * 4));
    const __m128i packed = _mm_shuffle_epi8(_mm_sub_epi8(pixels, reference), to_rgb);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::size_t{x} * 3), packed);
  }
  return x;
}
#endif

// Bytes past a row's end that the fast path may scribble on.
constexpr std::size_t row_slack = 16;

void filter_row(const std::uint8_t* src, const std::uint8_t* above, std::uint8_t* out, std::uint32_t width,
                RowFilter filter) {
  *out++ = static_cast<std::uint8_t>(filter);
  std::uint32_t done = 0;
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) {
    done = filter_pixels_ssse3(src, above, out, width, filter);
    // The shuffled stores covered [1, done) for SUB; its first pixel is left.
    if (filter == RowFilter::Sub && done > 0) filter_pixels(src, above, out, 0, 1, filter);
  }
#endif
  filter_pixels(src, above, out, done, width, filter);
}

// The Adler-32 of two pieces of data from each one's and the second's length.
std::uint32_t adler32_combine(std::uint32_t first, std::uint32_t second, std::size_t second_length) {
  constexpr std::uint32_t base = 65521;
  const std::uint32_t rem = static_cast<std::uint32_t>(second_length % base);
  std::uint32_t sum1 = first & 0xffff;
  std::uint32_t sum2 = static_cast<std::uint32_t>((std::uint64_t{rem} * sum1) % base);
  sum1 += (second & 0xffff) + base - 1;
  sum2 += ((first >> 16) & 0xffff) + ((second >> 16) & 0xffff) + base - rem;
  if (sum1 >= base) sum1 -= base;
  if (sum1 >= base) sum1 -= base;
  if (sum2 >= (base << 1)) sum2 -= (base << 1);
  if (sum2 >= base) sum2 -= base;
  return sum1 | (sum2 << 16);
}

// Writes a PNG while its rows arrive: filtered rows are gathered in a small
// buffer that stays in cache and deflated from there, so no picture-sized
// working memory is ever touched. On this kind of machine fresh pages cost
// more than the compression itself, which is why nothing is staged whole.
//
// ISA-L's level 1 writes the zlib stream (header 78 01): about four times the
// speed of libdeflate's fastest level on screen pictures, at a size within a
// few percent of it.
class PngStream {
 public:
  // A whole picture; or, for one compressed in two halves side by side, the
  // first half (the file's start, its zlib stream left open on a byte
  // boundary) or the second (bare deflate data that ends the stream).
  enum class Part { Whole, Head, Tail };

  // `rows` of the picture's `height` come through this stream.
  PngStream(std::uint32_t width, std::uint32_t height, Part part = Part::Whole, std::uint32_t rows = 0)
      : part_(part),
        row_bytes_(1 + std::size_t{width} * 3),
        raw_size_(row_bytes_ * (part == Part::Whole ? height : rows)),
        staged_(std::make_unique_for_overwrite<std::uint8_t[]>(feed + row_bytes_ + row_slack)),
        level_buf_(std::make_unique_for_overwrite<std::uint8_t[]>(ISAL_DEF_LVL1_DEFAULT)) {
    isal_deflate_init(&zs_);
    zs_.level = 1;
    zs_.level_buf = level_buf_.get();
    zs_.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    zs_.gzip_flag = part == Part::Tail ? IGZIP_DEFLATE : IGZIP_ZLIB;
    zs_.flush = NO_FLUSH;
    // Deflate grows incompressible data by no more than its stored-block
    // framing, so the whole stream always fits; untouched capacity costs nothing.
    // A head leaves room for its tail: the halves differ by a row at most.
    const std::size_t data = part == Part::Head ? 2 * raw_size_ + row_bytes_ : raw_size_;
    out_.reserve(header_bytes + data + data / 8 + 2048 + 12);
    platform::prefer_huge_pages(out_.data(), out_.capacity());
    if (part == Part::Tail) return;
    out_.resize(header_bytes);
    std::memcpy(out_.data(), kSignature, 8);
    std::uint8_t* ihdr = out_.data() + 8;
    put_u32(ihdr, 13);
    std::memcpy(ihdr + 4, "IHDR", 4);
    put_u32(ihdr + 8, width);
    put_u32(ihdr + 12, height);
    ihdr[16] = 8;  // bit depth
    ihdr[17] = 2;  // truecolour
    ihdr[18] = 0;  // deflate
    ihdr[19] = 0;  // adaptive filtering method
    ihdr[20] = 0;  // not interlaced
    put_u32(ihdr + 21, chunk_crc(ihdr + 4, 17));
    // The IDAT's length and type; its length is known at the end.
    std::memcpy(out_.data() + header_bytes - 4, "IDAT", 4);
  }

  // Where the next row is filtered to.
  std::uint8_t* next_row() { return staged_.get() + fill_; }

  // Takes the row just written at next_row(); false when deflate failed.
  bool row_done() {
    fill_ += row_bytes_;
    fed_ += row_bytes_;
    const bool last = fed_ == raw_size_;
    // Always the same slices of the data, however the rows arrived, so the
    // same picture gives the same file.
    std::size_t at = 0;
    while (fill_ - at > feed || (fill_ - at == feed && !last)) {
      if (!deflate(staged_.get() + at, feed, false)) return false;
      at += feed;
    }
    if (last) {
      if (!deflate(staged_.get() + at, fill_ - at, true)) return false;
      at = fill_;
    }
    std::memmove(staged_.get(), staged_.get() + at, fill_ - at);
    fill_ -= at;
    return true;
  }

  std::expected<std::vector<std::uint8_t>, std::string> finish() && {
    if (part_ != Part::Whole || fed_ != raw_size_ || zs_.internal_state.state != ZSTATE_END)
      return std::unexpected(std::string(not_compressed));
    return std::move(*this).frame();
  }

  // The file: this head's zlib stream continued by the tail's deflate data,
  // closed with the Adler-32 of both halves' filtered rows.
  std::expected<std::vector<std::uint8_t>, std::string> finish_with(PngStream&& tail) && {
    if (part_ != Part::Head || tail.part_ != Part::Tail || fed_ != raw_size_ || tail.fed_ != tail.raw_size_ ||
        tail.zs_.internal_state.state != ZSTATE_END)
      return std::unexpected(std::string(not_compressed));
    const std::size_t at = out_.size();
    if (at + tail.out_.size() + 4 + 16 > out_.capacity()) return std::unexpected(std::string(not_compressed));
    out_.resize(at + tail.out_.size() + 4);
    std::memcpy(out_.data() + at, tail.out_.data(), tail.out_.size());
    put_u32(out_.data() + at + tail.out_.size(), adler32_combine(adler_, tail.adler_, tail.raw_size_));
    return std::move(*this).frame();
  }

 private:
  // The IDAT's length and CRC, and IEND.
  std::expected<std::vector<std::uint8_t>, std::string> frame() && {
    const std::size_t idat = out_.size() - header_bytes;
    put_u32(out_.data() + header_bytes - 8, static_cast<std::uint32_t>(idat));
    const std::size_t at = out_.size();
    out_.resize(at + 4 + 12);
    put_u32(out_.data() + at, chunk_crc(out_.data() + header_bytes - 4, idat + 4));
    std::uint8_t* iend = out_.data() + at + 4;
    put_u32(iend, 0);
    std::memcpy(iend + 4, "IEND", 4);
    put_u32(iend + 8, chunk_crc(iend + 4, 4));
    return std::move(out_);
  }

  // Bytes of filtered rows handed to the deflater at a time.
  static constexpr std::size_t feed = 128 * 1024;
  // Signature, IHDR, and the IDAT's length and type.
  static constexpr std::size_t header_bytes = 8 + 25 + 8;
  // Output is taken in steps, so only the pages the file needs are touched.
  static constexpr std::size_t out_step = 256 * 1024;

  bool deflate(std::uint8_t* in, std::size_t size, bool last) {
    if (part_ != Part::Whole) adler_ = isal_adler32(adler_, in, size);
    zs_.next_in = in;
    zs_.avail_in = static_cast<std::uint32_t>(size);
    // A head ends on a byte boundary with the stream still open for its tail.
    zs_.end_of_stream = last && part_ != Part::Head ? 1 : 0;
    if (last && part_ == Part::Head) zs_.flush = FULL_FLUSH;
    for (;;) {
      const std::size_t used = out_.size();
      // 16 bytes stay free for the IDAT's CRC and the IEND chunk.
      if (used + 16 >= out_.capacity()) return false;
      const std::size_t room = std::min(out_step, out_.capacity() - used - 16);
      out_.resize(used + room);
      zs_.next_out = out_.data() + used;
      zs_.avail_out = static_cast<std::uint32_t>(room);
      if (isal_deflate(&zs_) != COMP_OK) return false;
      out_.resize(out_.size() - zs_.avail_out);
      const bool ended = zs_.internal_state.state == (part_ == Part::Head ? ZSTATE_NEW_HDR : ZSTATE_END);
      const bool drained = zs_.avail_in == 0 && (!last || ended);
      if (drained && zs_.avail_out != 0) return true;
    }
  }

  Part part_;
  std::size_t row_bytes_;
  std::size_t raw_size_;
  std::uint32_t adler_ = 1;  // of the rows fed so far, for a picture in halves
  std::unique_ptr<std::uint8_t[]> staged_;
  std::unique_ptr<std::uint8_t[]> level_buf_;
  std::size_t fill_ = 0;
  std::size_t fed_ = 0;
  isal_zstream zs_{};
  std::vector<std::uint8_t> out_;
};

struct SpngDeleter {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

bool valid_size(std::uint32_t width, std::uint32_t height) {
  // The image data, filter bytes included, must fit one IDAT chunk.
  return width != 0 && height != 0 && (1 + std::uint64_t{width} * 3) * height <= 0x70000000u;
}

// The buffers come from the allocator, whose failure must not leave this module.
template <typename Encode>
Encoded within_memory(Encode encode) {
  try {
    return encode();
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("Not enough memory for the picture."));
  }
}

std::expected<std::vector<std::uint8_t>, std::string> too_large_or_empty(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::unexpected(std::string("The picture has no size."));
  return std::unexpected(std::string("The picture is too large."));
}

// Filters and feeds rows [first, end) of a picture held whole.
bool feed_rows(PngStream& png, const std::uint8_t* bgrx, std::size_t stride, std::uint32_t width, std::uint32_t first,
               std::uint32_t end, RowFilter filter) {
  for (std::uint32_t y = first; y < end; ++y) {
    const std::uint8_t* row = bgrx + stride * y;
    filter_row(row, y == 0 ? nullptr : row - stride, png.next_row(), width, filter);
    if (!png.row_done()) return false;
  }
  return true;
}

Encoded encode_whole(const std::uint8_t* bgrx, std::size_t stride, std::uint32_t width, std::uint32_t height,
                     RowFilter filter) {
  PngStream png(width, height);
  if (!feed_rows(png, bgrx, stride, width, 0, height, filter)) return std::unexpected(std::string(not_compressed));
  return std::move(png).finish();
}

// From this much filtered data on (a screen of about 800 x 800), a picture is
// filtered and compressed in two halves side by side, which takes little more
// than half the time where a second core is free; smaller ones are not worth
// a thread. The split is fixed, so the same picture still gives the same file.
constexpr std::size_t split_from_bytes = std::size_t{2} << 20;

Encoded encode_in_halves(const std::uint8_t* bgrx, std::size_t stride, std::uint32_t width, std::uint32_t height,
                         RowFilter filter) {
  const std::uint32_t middle = height / 2;
  std::optional<PngStream> tail;
  bool tail_ok = false;
  std::thread second([&] {
    // Nothing may escape the thread: running out of memory there fails the picture.
    try {
      tail.emplace(width, height, PngStream::Part::Tail, height - middle);
      tail_ok = feed_rows(*tail, bgrx, stride, width, middle, height, filter);
    } catch (const std::bad_alloc&) {
      tail_ok = false;
    }
  });
  std::optional<PngStream> head;
  bool head_ok = false;
  try {
    head.emplace(width, height, PngStream::Part::Head, middle);
    head_ok = feed_rows(*head, bgrx, stride, width, 0, middle, filter);
  } catch (const std::bad_alloc&) {
    head_ok = false;
  }
  second.join();
  if (!head_ok || !tail_ok) return std::unexpected(std::string(not_compressed));
  return std::move(*head).finish_with(std::move(*tail));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png_bgrx(const std::uint8_t* bgrx, std::size_t stride,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      const PngOptions& options) {
  if (!valid_size(width, height)) return too_large_or_empty(width, height);
  if (bgrx == nullptr || stride < static_cast<std::size_t>(width) * 4)
    return std::unexpected(std::string("The picture's rows are too short."));
  return within_memory([&]() -> Encoded {
    const auto start = std::chrono::steady_clock::now();
    auto result = height >= 2 && (std::size_t{width} * 3 + 1) * height >= split_from_bytes
                      ? encode_in_halves(bgrx, stride, width, height, options.filter)
                      : encode_whole(bgrx, stride, width, height, options.filter);
    if (options.timings) options.timings->encode_ms = ms_since(start);
    return result;
  });
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png_bands(std::uint32_t width, std::uint32_t height,
                                                                       std::uint32_t band_rows, const BandSource& band,
                                                                       const std::string& band_error,
                                                                       const PngOptions& options) {
  if (band_rows == 0) return std::unexpected(std::string("The picture has no size."));
  if (!valid_size(width, height)) return too_large_or_empty(width, height);
  return within_memory([&]() -> Encoded {
    const auto start = std::chrono::steady_clock::now();
    double band_ms = 0;
    PngStream png(width, height);
    // UP reads the row above, which for a band's first row lies in the band before.
    std::vector<std::uint8_t> last_row;
    for (std::uint32_t first = 0; first < height; first += band_rows) {
      const std::uint32_t rows = std::min(band_rows, height - first);
      std::size_t stride = 0;
      const auto asked = std::chrono::steady_clock::now();
      const std::uint8_t* pixels = band(first, rows, stride);
      band_ms += ms_since(asked);
      if (pixels == nullptr || stride < std::size_t{width} * 4) return std::unexpected(band_error);
      for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = pixels + stride * r;
        const std::uint8_t* above = r > 0 ? row - stride : (first > 0 ? last_row.data() : nullptr);
        filter_row(row, above, png.next_row(), width, options.filter);
        if (!png.row_done()) return std::unexpected(std::string(not_compressed));
      }
      if (options.filter == RowFilter::Up) {
        const std::uint8_t* tail = pixels + stride * (rows - 1);
        last_row.assign(tail, tail + std::size_t{width} * 4);
      }
    }
    auto result = std::move(png).finish();
    if (options.timings) {
      options.timings->bands_ms = band_ms;
      options.timings->encode_ms = ms_since(start) - band_ms;
    }
    return result;
  });
}

namespace {

// What a failed decoding says to the user: the library's texts ("end of
// stream", "invalid image width") read like its internals.
std::string decoding_failure(int code) {
  switch (code) {
    case SPNG_ESIGNATURE:
      return "This is not a PNG picture.";
    case SPNG_IO_EOF:
    case SPNG_EOF:
    case SPNG_EIDAT_TOO_SHORT:
      return "The PNG picture is cut short.";
    case SPNG_EWIDTH:
    case SPNG_EHEIGHT:
      return "The picture has no size.";
    case SPNG_EMEM:
      return "Not enough memory for the picture.";
    case SPNG_EOVERFLOW:
    case SPNG_ECHUNK_LIMITS:
      return "The picture is too large.";
    default:
      return "The PNG picture is damaged.";
  }
}

}  // namespace

std::expected<platform::RgbaImage, std::string> decode_png_rgba(std::span<const std::uint8_t> png) {
  std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(0));
  if (!ctx) return std::unexpected(std::string("Not enough memory for the picture."));
  auto fail = [](int code) { return std::unexpected(decoding_failure(code)); };
  // A file too short for the signature ends before the decoder can tell it is none.
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < sizeof signature || !std::equal(std::begin(signature), std::end(signature), png.begin()))
    return fail(SPNG_ESIGNATURE);

  if (int rc = spng_set_png_buffer(ctx.get(), png.data(), png.size())) return fail(rc);
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return fail(rc);
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    // Without a palette the indices cannot be expanded to colours.
    spng_plte plte{};
    if (spng_get_plte(ctx.get(), &plte) != 0) return std::unexpected(std::string("Unexpected kind of PNG."));
  }
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return fail(rc);
  platform::RgbaImage image;
  image.width = ihdr.width;
  image.height = ihdr.height;
  if (size != static_cast<std::size_t>(ihdr.width) * ihdr.height * 4)
    return std::unexpected(std::string("Unexpected kind of PNG."));
  image.pixels.resize(size);
  if (int rc = spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    return fail(rc);
  return image;
}

}  // namespace zarn::image
