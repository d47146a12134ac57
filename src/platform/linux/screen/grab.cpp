#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "image/png.h"
#include "platform/screen.h"
#include "x11_image.h"

namespace zarn::platform {
namespace {

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// The monitor that holds the point, else the nearest one. Without any monitor
// information the root window stands for a single monitor.
Box monitor_at(Display* display, int px, int py) {
  const Window root = DefaultRootWindow(display);
  Box whole{0, 0, DisplayWidth(display, DefaultScreen(display)),
            DisplayHeight(display, DefaultScreen(display))};
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return whole;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
  if (monitors == nullptr) return whole;
  Box best = whole;
  long long best_distance = std::numeric_limits<long long>::max();
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    const long long dx = px < m.x ? m.x - px : (px >= m.x + m.width ? px - (m.x + m.width - 1) : 0);
    const long long dy = py < m.y ? m.y - py : (py >= m.y + m.height ? py - (m.y + m.height - 1) : 0);
    const long long distance = dx * dx + dy * dy;
    if (distance < best_distance) {
      best_distance = distance;
      best = Box{m.x, m.y, m.width, m.height};
    }
  }
  XRRFreeMonitors(monitors);
  return best;
}

}  // namespace

void make_thread_dpi_aware() {}

ScreenBitmap grab_rect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  auto display = x11::open_display();
  if (!display) return {};
  return x11::grab_root(display.get(), x, y, width, height);
}

std::expected<VirtualScreen, std::string> grab_virtual_screen() {
  auto display = x11::open_display();
  if (!display) return std::unexpected(std::string(kNoScreen));
  const int screen = DefaultScreen(display.get());
  const int width = DisplayWidth(display.get(), screen);
  const int height = DisplayHeight(display.get(), screen);
  if (width < 1 || height < 1) return std::unexpected(std::string(kNoScreen));
  // The root window is the virtual screen; X places no monitor at negative coordinates.
  VirtualScreen result;
  result.bitmap = x11::grab_root(display.get(), 0, 0, width, height);
  if (!result.bitmap) return std::unexpected(std::string(kScreenUnreadable));
  return result;
}

CaptureOutcome grab_full_screen() {
  make_thread_dpi_aware();
  auto display = x11::open_display();
  if (!display) return CaptureOutcome::failed(kNoScreen);
  int px = 0, py = 0;
  {
    Window root_return = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root_return, &child, &px,
                       &py, &wx, &wy, &mask)) {
      px = py = 0;  // the pointer is on another screen: treat it as the origin
    }
  }
  const Box monitor = monitor_at(display.get(), px, py);
  if (monitor.width <= 0 || monitor.height <= 0) return CaptureOutcome::failed(kNoScreen);
  const auto width = static_cast<std::uint32_t>(monitor.width);
  const auto height = static_cast<std::uint32_t>(monitor.height);

  // A band of rows at a time through one small shared segment: a whole
  // screen-sized buffer costs more in fresh pages than the copying it saves.
  // The server is grabbed meanwhile, so the bands show one moment, as a
  // single read would.
  const int band_rows = x11::band_rows_for(monitor.width, monitor.height);
  if (auto band = x11::ShmImage::create(display.get(), monitor.width, band_rows);
      band && band->is_bgrx()) {
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    XGrabServer(d);
    auto png = image::encode_png_bands(
        width, height, static_cast<std::uint32_t>(band_rows),
        [&](std::uint32_t first, std::uint32_t, std::size_t& stride) -> const std::uint8_t* {
          // The last band is read flush with the bottom edge, overlapping the one before.
          const int top = std::min(static_cast<int>(first), monitor.height - band_rows);
          if (!band->read(root, monitor.x, monitor.y + top)) return nullptr;
          stride = std::size_t{width} * 4;
          return band->data() + stride * (static_cast<int>(first) - top);
        },
        kScreenUnreadable);
    XUngrabServer(d);
    XFlush(d);
    if (!png) return CaptureOutcome::failed(png.error());
    return CaptureOutcome::captured(Capture{std::move(*png), width, height});
  }

  ScreenBitmap bitmap =
      x11::grab_root(display.get(), monitor.x, monitor.y, monitor.width, monitor.height);
  display.reset();
  if (!bitmap) return CaptureOutcome::failed(kScreenUnreadable);
  auto png = image::encode_png_bgrx(bitmap.data(), std::size_t{width} * 4, width, height);
  if (!png) return CaptureOutcome::failed(png.error());
  return CaptureOutcome::captured(Capture{std::move(*png), width, height});
}

CaptureOutcome crop_to_png(std::span<const std::uint8_t> pixels, std::uint32_t bitmap_width,
                           CropRect rect) {
  const std::uint64_t row_pixels = bitmap_width == 0 ? 1 : bitmap_width;
  const std::uint64_t bitmap_height = (pixels.size() / 4) / row_pixels;
  const bool inside = rect.width != 0 && rect.height != 0 &&
                      std::uint64_t{rect.x} + rect.width <= bitmap_width &&
                      std::uint64_t{rect.y} + rect.height <= bitmap_height;
  if (!inside) return CaptureOutcome::failed(kOutsideScreen);
  const std::size_t stride = static_cast<std::size_t>(bitmap_width) * 4;
  const std::uint8_t* first = pixels.data() + stride * rect.y + std::size_t{rect.x} * 4;
  auto png = image::encode_png_bgrx(first, stride, rect.width, rect.height);
  if (!png) return CaptureOutcome::failed(png.error());
  return CaptureOutcome::captured(Capture{std::move(*png), rect.width, rect.height});
}

}  // namespace zarn::platform
