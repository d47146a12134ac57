#include "selection_overlays.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

namespace zarn::platform {
namespace {

constexpr std::uint32_t label_background = 0x17171a;
constexpr std::uint32_t label_edge = 0x5a5a60;
constexpr double label_font_px = 13;
constexpr int label_padding_x = 6, label_padding_y = 3;

// Pango's default font map is one per thread, and every selection runs on a
// fresh thread: a map of our own loads the fonts once for the process. Pango
// objects are not thread-safe, so the lock covers every use.
struct TextKit {
  std::mutex lock;
  PangoFontMap* font_map = nullptr;
  PangoContext* context = nullptr;
};

TextKit& text_kit() {
  // Never destroyed: fonts stay loaded for the life of the process.
  static auto* kit = [] {
    auto* k = new TextKit();
    k->font_map = pango_cairo_font_map_new();
    if (k->font_map) k->context = pango_font_map_create_context(k->font_map);
    return k;
  }();
  return *kit;
}

void set_source(cairo_t* cr, std::uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

// A colour that shows on `rgb`: black on light pixels, white on dark ones.
std::uint32_t contrasting(std::uint32_t rgb) {
  const unsigned r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  return (r * 299 + g * 587 + b * 114) / 1000 >= 128 ? 0x000000 : 0xffffff;
}

}  // namespace

int label_scale_for_dpi(double dpi) {
  if (!(dpi > 0)) return 1;
  return std::clamp(static_cast<int>(std::floor(dpi / 96.0 + 0.25)), 1, 4);
}

OverlayPicture label_picture(std::string_view text, int scale) {
  TextKit& kit = text_kit();
  std::lock_guard guard(kit.lock);
  if (kit.context == nullptr) return {};
  PangoLayout* layout = pango_layout_new(kit.context);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  pango_font_description_set_absolute_size(font, label_font_px * scale * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  int text_width = 0, text_height = 0;
  pango_layout_get_pixel_size(layout, &text_width, &text_height);

  OverlayPicture picture;
  picture.size = {text_width + 2 * label_padding_x * scale, text_height + 2 * label_padding_y * scale};
  picture.pixels.resize(static_cast<std::size_t>(picture.size.width) * static_cast<std::size_t>(picture.size.height));
  // RGB24 rows of a width in whole pixels have no padding, so cairo draws
  // straight into the picture's own pixels.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, picture.size.width);
  cairo_surface_t* surface = nullptr;
  if (stride == picture.size.width * 4)
    surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(picture.pixels.data()),
                                                  CAIRO_FORMAT_RGB24, picture.size.width, picture.size.height, stride);
  if (surface == nullptr || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    if (surface) cairo_surface_destroy(surface);
    g_object_unref(layout);
    return {};
  }
  cairo_t* cr = cairo_create(surface);
  set_source(cr, label_edge);
  cairo_paint(cr);
  set_source(cr, label_background);
  cairo_rectangle(cr, scale, scale, picture.size.width - 2 * scale, picture.size.height - 2 * scale);
  cairo_fill(cr);
  set_source(cr, 0xffffff);
  cairo_move_to(cr, label_padding_x * scale, label_padding_y * scale);
  pango_cairo_update_layout(cr, layout);
  pango_cairo_show_layout(cr, layout);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  g_object_unref(layout);
  // Cairo leaves the unused top byte of RGB24 undefined; the screen's layout wants it clear.
  for (std::uint32_t& p : picture.pixels) p &= 0xffffff;
  return picture;
}

void prepare_labels() {
  // The readout's digits and signs and the hint's letters come from the same font.
  label_picture("Drag to select \u00b7 Esc to cancel 0123456789 \u00d7", 1);
}

OverlayPicture magnifier_picture(const std::uint8_t* screen, std::int32_t width, std::int32_t height, Point pointer) {
  constexpr std::int32_t side = magnifier_side, zoom = magnifier_zoom, border = magnifier_border;
  constexpr std::int32_t middle = magnifier_cells / 2, arm = zoom / 2;
  OverlayPicture picture;
  picture.size = {side, side};
  picture.pixels.assign(static_cast<std::size_t>(side) * side, 0x000000);
  auto at = [&](std::int32_t x, std::int32_t y) -> std::uint32_t& {
    return picture.pixels[static_cast<std::size_t>(y) * side + static_cast<std::size_t>(x)];
  };
  for (std::int32_t i = 1; i < side - 1; ++i) at(i, 1) = at(i, side - 2) = at(1, i) = at(side - 2, i) = 0xffffff;

  for (std::int32_t cy = 0; cy < magnifier_cells; ++cy)
    for (std::int32_t cx = 0; cx < magnifier_cells; ++cx) {
      const std::int32_t sx = pointer.x - middle + cx, sy = pointer.y - middle + cy;
      std::uint32_t colour = 0x000000;
      if (sx >= 0 && sy >= 0 && sx < width && sy < height) {
        std::uint32_t bgrx = 0;
        std::memcpy(&bgrx, screen + (static_cast<std::size_t>(sy) * static_cast<std::size_t>(width) + sx) * 4, 4);
        colour = bgrx & 0xffffff;
      }
      const std::uint32_t mark = contrasting(colour);
      const bool centre = cx == middle && cy == middle;
      for (std::int32_t y = 0; y < zoom; ++y)
        for (std::int32_t x = 0; x < zoom; ++x) {
          // The arms leave the middle block itself free, outlined, so its
          // colour stays readable.
          const bool on_arm = !centre && ((cy == middle && y == arm) || (cx == middle && x == arm));
          const bool on_outline = centre && (x == 0 || y == 0 || x == zoom - 1 || y == zoom - 1);
          at(border + cx * zoom + x, border + cy * zoom + y) = on_arm || on_outline ? mark : colour;
        }
    }
  return picture;
}

}  // namespace zarn::platform
