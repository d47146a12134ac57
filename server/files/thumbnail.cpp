#include "files/thumbnail.h"

#include <vips/vips.h>

#include <memory>

namespace zarn::server {
namespace {

// Once per process. The operation cache is off, as every picture is new and
// cached results would only hold memory; each thumbnail is made on one
// thread, the worker's own, as the workers already run side by side; loaders
// libvips marks untrusted (those built on large outside libraries: SVG, PDF,
// ImageMagick) are blocked, as the bytes are whatever a client sent.
bool vips_ready() {
  static const bool ready = [] {
    if (VIPS_INIT("zarn-cloud") != 0) return false;
    vips_cache_set_max(0);
    vips_concurrency_set(1);
    vips_block_untrusted_set(TRUE);
    return true;
  }();
  return ready;
}

std::string vips_problem() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.empty() ? "the picture cannot be read" : text;
}

struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};

}  // namespace

std::expected<void, std::string> prepare_thumbnails() {
  if (!vips_ready()) return std::unexpected("the picture library (libvips) cannot start: " + vips_problem());
  return {};
}

std::expected<std::string, std::string> make_thumbnail(std::string_view picture) {
  if (!vips_ready()) return std::unexpected("the picture library cannot start");
  // The header alone first: a few bytes can claim billions of pixels, which
  // would hold a worker for minutes.
  VipsImage* header = vips_image_new_from_buffer(picture.data(), picture.size(), "", nullptr);
  if (header == nullptr) return std::unexpected(vips_problem());
  const double pixels = double(vips_image_get_width(header)) * vips_image_get_height(header);
  g_object_unref(header);
  if (pixels > max_thumbnail_source_pixels) return std::unexpected("the picture has too many pixels for a thumbnail");
  VipsImage* raw = nullptr;
  // VIPS_SIZE_DOWN: a picture narrower than a thumbnail is not blown up. The
  // loader shrinks while it decodes, so a huge screenshot is never held whole.
  if (vips_thumbnail_buffer(const_cast<char*>(picture.data()), picture.size(), &raw, thumbnail_width, "height",
                            VIPS_MAX_COORD, "size", VIPS_SIZE_DOWN, "fail_on", VIPS_FAIL_ON_ERROR, nullptr) != 0) {
    return std::unexpected(vips_problem());
  }
  const std::unique_ptr<VipsImage, ImageUnref> image(raw);
  void* bytes = nullptr;
  std::size_t length = 0;
  if (vips_pngsave_buffer(image.get(), &bytes, &length, "compression", 6, "strip", TRUE, nullptr) != 0) {
    return std::unexpected(vips_problem());
  }
  std::string png(static_cast<const char*>(bytes), length);
  g_free(bytes);
  return png;
}

}  // namespace zarn::server
