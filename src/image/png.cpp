#include "image/png.h"

#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace zarn::image {
namespace {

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

// Writes length and type in front of the `length` data bytes at `chunk + 8`
// and the CRC over type and data after them; returns the end of the chunk.
std::size_t frame_chunk(std::uint8_t* chunk, const char type[4], std::uint32_t length) {
  put_u32(chunk, length);
  std::memcpy(chunk + 4, type, 4);
  put_u32(chunk + 8 + length, libdeflate_crc32(0, chunk + 4, length + 4u));
  return 12u + length;
}

// Turns one row of BGRX into filtered RGB in a single pass. The filters read
// the source pixels directly, so no unfiltered copy of the previous row is kept.
void filter_row(const std::uint8_t* src, const std::uint8_t* above, std::uint8_t* out,
                std::uint32_t width, RowFilter filter) {
  *out++ = static_cast<std::uint8_t>(filter);
  switch (filter) {
    case RowFilter::none:
      for (std::uint32_t x = 0; x < width; ++x, src += 4, out += 3) {
        out[0] = src[2];
        out[1] = src[1];
        out[2] = src[0];
      }
      break;
    case RowFilter::sub: {
      std::uint8_t r = 0, g = 0, b = 0;
      for (std::uint32_t x = 0; x < width; ++x, src += 4, out += 3) {
        out[0] = static_cast<std::uint8_t>(src[2] - r);
        out[1] = static_cast<std::uint8_t>(src[1] - g);
        out[2] = static_cast<std::uint8_t>(src[0] - b);
        r = src[2];
        g = src[1];
        b = src[0];
      }
      break;
    }
    case RowFilter::up:
      if (above == nullptr) {
        filter_row(src, nullptr, out - 1, width, RowFilter::none);
        out[-1] = static_cast<std::uint8_t>(RowFilter::up);
        break;
      }
      for (std::uint32_t x = 0; x < width; ++x, src += 4, above += 4, out += 3) {
        out[0] = static_cast<std::uint8_t>(src[2] - above[2]);
        out[1] = static_cast<std::uint8_t>(src[1] - above[1]);
        out[2] = static_cast<std::uint8_t>(src[0] - above[0]);
      }
      break;
  }
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct SpngDeleter {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

// Working memory for whole pictures. Fresh pages are what a capture pays for
// most on machines where page faults are dear, so these are asked for as huge
// pages and never cleared: only what gets written is ever touched.
class BigBuffer {
 public:
  explicit BigBuffer(std::size_t size) : size_(size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    madvise(p, size, MADV_HUGEPAGE);
    data_ = static_cast<std::uint8_t*>(p);
  }
  ~BigBuffer() {
    if (data_) munmap(data_, size_);
  }
  BigBuffer(const BigBuffer&) = delete;
  BigBuffer& operator=(const BigBuffer&) = delete;
  std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_;
};

// Below this much image data a second thread costs more than it saves.
constexpr std::size_t kSplitFrom = 1 << 20;
// zlib's fastest level runs at about 40 % of libdeflate's speed, so it takes
// this share of the data for both halves to finish together.
constexpr std::size_t kZlibSharePercent = 30;

// Writes one zlib stream (header 78 01, the fastest setting) of `raw` to `out`
// and returns its length, 0 on failure. With two cores the head of the data is
// deflated by zlib on a second thread, ending in a sync flush so that
// libdeflate's final blocks for the rest can follow it in the same stream;
// libdeflate cannot end a stream without a final block, which is why the head
// needs zlib. The checksum is combined from both parts.
std::size_t deflate_stream(libdeflate_compressor* compressor, const std::uint8_t* raw,
                           std::size_t raw_size, std::uint8_t* out, std::size_t capacity) {
  if (raw_size < kSplitFrom || std::thread::hardware_concurrency() < 2)
    return libdeflate_zlib_compress(compressor, raw, raw_size, out, capacity);

  const std::size_t split = raw_size / 100 * kZlibSharePercent;
  const std::size_t tail_size = raw_size - split;
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  const std::size_t head_bound = deflateBound(&zs, split) + 16;
  const std::size_t tail_bound = libdeflate_deflate_compress_bound(compressor, tail_size);
  if (2 + head_bound + tail_bound + 4 > capacity) {
    deflateEnd(&zs);
    return libdeflate_zlib_compress(compressor, raw, raw_size, out, capacity);
  }
  BigBuffer tail_out(tail_bound);
  if (!tail_out.data()) {
    deflateEnd(&zs);
    return 0;
  }

  bool head_ok = false;
  std::size_t head_size = 0;
  std::uint32_t head_adler = 1;
  std::thread head([&] {
    zs.next_in = const_cast<Bytef*>(raw);
    zs.avail_in = static_cast<uInt>(split);
    zs.next_out = out + 2;
    zs.avail_out = static_cast<uInt>(head_bound);
    head_ok = deflate(&zs, Z_SYNC_FLUSH) == Z_OK && zs.avail_in == 0;
    head_size = zs.total_out;
    head_adler = libdeflate_adler32(1, raw, split);
  });
  const std::size_t tail_size_out =
      libdeflate_deflate_compress(compressor, raw + split, tail_size, tail_out.data(), tail_bound);
  const std::uint32_t tail_adler = libdeflate_adler32(1, raw + split, tail_size);
  head.join();
  deflateEnd(&zs);
  if (!head_ok || tail_size_out == 0) return 0;

  out[0] = 0x78;
  out[1] = 0x01;
  std::memcpy(out + 2 + head_size, tail_out.data(), tail_size_out);
  const auto adler = static_cast<std::uint32_t>(
      adler32_combine(head_adler, tail_adler, static_cast<z_off_t>(tail_size)));
  put_u32(out + 2 + head_size + tail_size_out, adler);
  return 2 + head_size + tail_size_out + 4;
}

// Wraps filtered rows in the PNG container around one zlib stream.
std::expected<std::vector<std::uint8_t>, std::string> write_png(const std::uint8_t* raw,
                                                                std::size_t raw_size,
                                                                std::uint32_t width,
                                                                std::uint32_t height) {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(1));
  if (!compressor) return std::unexpected(std::string("Not enough memory for the picture."));
  // Room for either way of deflating; pages never written are never touched.
  const std::size_t bound =
      libdeflate_zlib_compress_bound(compressor.get(), raw_size) + raw_size / 64 + 1024;
  if (bound > 0x7fffffffu) return std::unexpected(std::string("The picture is too large."));

  // Signature, IHDR, the IDAT frame around at most `bound` bytes, IEND.
  const std::size_t capacity = 8 + 25 + 12 + bound + 12;
  BigBuffer file(capacity);
  if (!file.data()) return std::unexpected(std::string("Not enough memory for the picture."));
  std::uint8_t* out = file.data();
  std::memcpy(out, kSignature, 8);
  std::size_t at = 8;
  std::uint8_t* ihdr = out + at + 8;
  put_u32(ihdr, width);
  put_u32(ihdr + 4, height);
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 2;   // truecolour
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering method
  ihdr[12] = 0;  // not interlaced
  at += frame_chunk(out + at, "IHDR", 13);

  const std::size_t packed = deflate_stream(compressor.get(), raw, raw_size, out + at + 8, bound);
  if (packed == 0) return std::unexpected(std::string("The picture could not be compressed."));
  at += frame_chunk(out + at, "IDAT", static_cast<std::uint32_t>(packed));
  at += frame_chunk(out + at, "IEND", 0);
  return std::vector<std::uint8_t>(out, out + at);
}

bool valid_size(std::uint32_t width, std::uint32_t height) {
  return width != 0 && height != 0 && width <= 0x7fffffffu && height <= 0x7fffffffu;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png_bgrx(
    const std::uint8_t* bgrx, std::size_t stride, std::uint32_t width, std::uint32_t height,
    const PngOptions& options) {
  if (!valid_size(width, height)) return std::unexpected(std::string("The picture has no size."));
  if (bgrx == nullptr || stride < static_cast<std::size_t>(width) * 4)
    return std::unexpected(std::string("The picture's rows are too short."));

  const auto start = std::chrono::steady_clock::now();
  const std::size_t row_bytes = 1 + static_cast<std::size_t>(width) * 3;
  const std::size_t raw_size = row_bytes * height;
  BigBuffer raw(raw_size);
  if (!raw.data()) return std::unexpected(std::string("Not enough memory for the picture."));
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = bgrx + stride * y;
    filter_row(row, y == 0 ? nullptr : row - stride, raw.data() + row_bytes * y, width,
               options.filter);
  }
  const auto filtered = std::chrono::steady_clock::now();
  auto png = write_png(raw.data(), raw_size, width, height);
  if (options.timings) {
    options.timings->filter_ms = std::chrono::duration<double, std::milli>(filtered - start).count();
    options.timings->deflate_ms = ms_since(filtered);
  }
  return png;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png_bgrx_in_place(
    std::uint8_t* bgrx, std::size_t stride, std::uint32_t width, std::uint32_t height,
    const PngOptions& options) {
  // UP needs the row above as it was, which in-place conversion has overwritten.
  if (options.filter == RowFilter::up) return encode_png_bgrx(bgrx, stride, width, height, options);
  if (!valid_size(width, height)) return std::unexpected(std::string("The picture has no size."));
  if (bgrx == nullptr || stride < static_cast<std::size_t>(width) * 4)
    return std::unexpected(std::string("The picture's rows are too short."));

  const auto start = std::chrono::steady_clock::now();
  // A filtered row (1 + 3w bytes) never starts after its source row (stride >= 4w
  // bytes), and each pixel is read before the three bytes written for it, which
  // end before the next source pixel begins; so nothing is overwritten unread.
  const std::size_t row_bytes = 1 + static_cast<std::size_t>(width) * 3;
  const bool sub = options.filter == RowFilter::sub;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = bgrx + stride * y;
    std::uint8_t* out = bgrx + row_bytes * y;
    std::uint8_t r0 = src[2], g0 = src[1], b0 = src[0];
    out[0] = static_cast<std::uint8_t>(options.filter);
    out[1] = r0;
    out[2] = g0;
    out[3] = b0;
    out += 4;
    src += 4;
    for (std::uint32_t x = 1; x < width; ++x, src += 4, out += 3) {
      const std::uint8_t r = src[2], g = src[1], b = src[0];
      out[0] = static_cast<std::uint8_t>(sub ? r - r0 : r);
      out[1] = static_cast<std::uint8_t>(sub ? g - g0 : g);
      out[2] = static_cast<std::uint8_t>(sub ? b - b0 : b);
      r0 = r;
      g0 = g;
      b0 = b;
    }
  }
  const auto filtered = std::chrono::steady_clock::now();
  auto png = write_png(bgrx, row_bytes * height, width, height);
  if (options.timings) {
    options.timings->filter_ms = std::chrono::duration<double, std::milli>(filtered - start).count();
    options.timings->deflate_ms = ms_since(filtered);
  }
  return png;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png_bands(
    std::uint32_t width, std::uint32_t height, std::uint32_t band_rows, const BandSource& band,
    const std::string& band_error, const PngOptions& options) {
  if (!valid_size(width, height) || band_rows == 0)
    return std::unexpected(std::string("The picture has no size."));
  const auto start = std::chrono::steady_clock::now();
  const std::size_t row_bytes = 1 + static_cast<std::size_t>(width) * 3;
  const std::size_t raw_size = row_bytes * height;
  BigBuffer raw(raw_size);
  if (!raw.data()) return std::unexpected(std::string("Not enough memory for the picture."));
  // UP reads the row above, which for a band's first row lies in the band before.
  std::vector<std::uint8_t> last_row;
  for (std::uint32_t first = 0; first < height; first += band_rows) {
    const std::uint32_t rows = std::min(band_rows, height - first);
    std::size_t stride = 0;
    const std::uint8_t* pixels = band(first, rows, stride);
    if (pixels == nullptr || stride < std::size_t{width} * 4) return std::unexpected(band_error);
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint8_t* row = pixels + stride * r;
      const std::uint8_t* above =
          r > 0 ? row - stride : (first > 0 ? last_row.data() : nullptr);
      filter_row(row, above, raw.data() + row_bytes * (first + r), width, options.filter);
    }
    if (options.filter == RowFilter::up) {
      const std::uint8_t* tail = pixels + stride * (rows - 1);
      last_row.assign(tail, tail + std::size_t{width} * 4);
    }
  }
  const auto filtered = std::chrono::steady_clock::now();
  auto png = write_png(raw.data(), raw_size, width, height);
  if (options.timings) {
    options.timings->filter_ms = std::chrono::duration<double, std::milli>(filtered - start).count();
    options.timings->deflate_ms = ms_since(filtered);
  }
  return png;
}

std::expected<platform::RgbaImage, std::string> decode_png_rgba(
    std::span<const std::uint8_t> png) {
  std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(0));
  if (!ctx) return std::unexpected(std::string("Not enough memory for the picture."));
  auto fail = [](int code) { return std::unexpected(std::string(spng_strerror(code))); };

  if (int rc = spng_set_png_buffer(ctx.get(), png.data(), png.size())) return fail(rc);
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return fail(rc);
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    // Without a palette the indices cannot be expanded to colours.
    spng_plte plte{};
    if (spng_get_plte(ctx.get(), &plte) != 0)
      return std::unexpected(std::string("Unexpected kind of PNG."));
  }
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return fail(rc);
  platform::RgbaImage image;
  image.width = ihdr.width;
  image.height = ihdr.height;
  if (size != static_cast<std::size_t>(ihdr.width) * ihdr.height * 4)
    return std::unexpected(std::string("Unexpected kind of PNG."));
  image.pixels.resize(size);
  if (int rc = spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8,
                                 SPNG_DECODE_TRNS))
    return fail(rc);
  return image;
}

}  // namespace zarn::image
