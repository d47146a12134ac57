/*
 * Reads pixels from the X root window: a rectangle, the whole virtual screen, or the monitor under
 * the pointer. The first two open a connection, copy into a bitmap and close it again. The monitor
 * is handed out as a reader that the caller steps through in bands of rows, backed by a small
 * shared segment where possible and by a full copy otherwise. X11Screen at the end offers these
 * functions, and the selection window's, through the Screen interface.
 */
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "x11_image.h"
#include "x11_screen.h"

namespace zarn::platform {
namespace {

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// The monitor that holds the point, else the nearest one. Without any monitor
// information the root window stands for a single monitor.
Box monitor_at(Display* display, std::pair<int, int> point) {
  const auto [px, py] = point;
  const Window root = DefaultRootWindow(display);
  Box whole{0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return whole;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
  if (monitors == nullptr) return whole;
  Box best = whole;
  long long best_distance = std::numeric_limits<long long>::max();
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    // The distance to the nearest pixel on each axis, 0 when inside. For a monitor at x 0 with
    // width 1920, whose last column is 1919, a pointer at 2000 is 81 away.
    const long long dx = px < m.x ? m.x - px : (px >= m.x + m.width ? px - (m.x + m.width - 1) : 0);
    const long long dy = py < m.y ? m.y - py : (py >= m.y + m.height ? py - (m.y + m.height - 1) : 0);
    const long long distance = dx * dx + dy * dy;
    // Strictly less, so of monitors at equal distance, such as mirrored ones, the first listed
    // wins.
    if (distance < best_distance) {
      best_distance = distance;
      best = Box{m.x, m.y, m.width, m.height};
    }
  }
  XRRFreeMonitors(monitors);
  return best;
}

std::pair<int, int> pointer_position(Display* display) {
  Window root_return = 0, child = 0;
  int px = 0, py = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // The pointer on another screen counts as the origin.
  if (!XQueryPointer(display, DefaultRootWindow(display), &root_return, &child, &px, &py, &wx, &wy, &mask))
    return {0, 0};
  return {px, py};
}

// Bands through one small shared segment while the server is grabbed, so that
// they show one moment, as a single read would.
class BandedMonitorReader final : public MonitorReader {
 public:
  // The server serves no other client from here until the reader is destroyed, so the caller
  // should read its bands and drop it promptly.
  BandedMonitorReader(x11::DisplayPtr display, std::unique_ptr<x11::ShmImage> band, Box monitor, int band_rows)
      : display_(std::move(display)), band_(std::move(band)), monitor_(monitor), band_rows_(band_rows) {
    XGrabServer(display_.get());
  }
  ~BandedMonitorReader() override {
    XUngrabServer(display_.get());
    // The ungrab may still sit in Xlib's output buffer; flushing sends it before the members are
    // torn down.
    XFlush(display_.get());
  }
  std::uint32_t width() const override { return static_cast<std::uint32_t>(monitor_.width); }
  std::uint32_t height() const override { return static_cast<std::uint32_t>(monitor_.height); }
  std::uint32_t band_rows() const override { return static_cast<std::uint32_t>(band_rows_); }
  // With 1080 rows and bands of 256, a first row of 1024 gives top 824, and the returned pointer
  // skips the 200 rows before 1024. Only the remaining 56 rows from there are valid. Each call
  // reads into the same segment, so a band must be used before the next is read. Needs band_rows_
  // to be no larger than the monitor's height.
  const std::uint8_t* read_band(std::uint32_t first_row, std::size_t& stride) override {
    // The last band is read flush with the bottom edge, overlapping the one before.
    const int top = std::min(static_cast<int>(first_row), monitor_.height - band_rows_);
    if (!band_->read(DefaultRootWindow(display_.get()), monitor_.x, monitor_.y + top)) return nullptr;
    stride = std::size_t{width()} * 4;
    return band_->data() + stride * static_cast<std::size_t>(static_cast<int>(first_row) - top);
  }

 private:
  // Declared before band_ so that it is destroyed after it: the segment is attached to this
  // connection.
  x11::DisplayPtr display_;
  std::unique_ptr<x11::ShmImage> band_;
  Box monitor_;
  int band_rows_;
};

// Without shared memory the monitor is read whole, as one band.
class WholeMonitorReader final : public MonitorReader {
 public:
  explicit WholeMonitorReader(ScreenBitmap bitmap) : bitmap_(std::move(bitmap)) {}
  std::uint32_t width() const override { return static_cast<std::uint32_t>(bitmap_.width()); }
  std::uint32_t height() const override { return static_cast<std::uint32_t>(bitmap_.height()); }
  // At least 1, so that a loop stepping by this count always advances.
  std::uint32_t band_rows() const override { return std::max<std::uint32_t>(1, height()); }
  // Points into the reader's own bitmap, so earlier bands stay valid for as long as the reader
  // lives.
  const std::uint8_t* read_band(std::uint32_t first_row, std::size_t& stride) override {
    stride = std::size_t{width()} * 4;
    return bitmap_.data() + stride * first_row;
  }

 private:
  ScreenBitmap bitmap_;
};

}  // namespace

// An empty bitmap tells the caller that no display could be opened.
ScreenBitmap grab_rect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  auto display = x11::open_display();
  if (!display) return {};
  return x11::grab_root(display.get(), x, y, width, height);
}

std::expected<VirtualScreen, std::string> grab_virtual_screen() {
  auto display = x11::open_display();
  if (!display) return std::unexpected(std::string(no_screen));
  const int screen = DefaultScreen(display.get());
  const int width = DisplayWidth(display.get(), screen);
  const int height = DisplayHeight(display.get(), screen);
  if (width < 1 || height < 1) return std::unexpected(std::string(no_screen));
  // The root window is the virtual screen; X places no monitor at negative coordinates.
  VirtualScreen result;
  result.bitmap = x11::grab_root(display.get(), 0, 0, width, height);
  if (!result.bitmap) return std::unexpected(std::string(screen_unreadable));
  return result;
}

std::expected<std::unique_ptr<MonitorReader>, std::string> read_monitor_under_pointer() {
  auto display = x11::open_display();
  if (!display) return std::unexpected(std::string(no_screen));
  const Box monitor = monitor_at(display.get(), pointer_position(display.get()));
  if (monitor.width <= 0 || monitor.height <= 0) return std::unexpected(std::string(no_screen));
  const int band_rows = x11::band_rows_for(monitor.width, monitor.height);
  // Falls through to the full copy when the segment cannot be created or its pixels have another
  // layout. The unused band is freed at the end of this if, while the connection is still open.
  if (auto band = x11::ShmImage::create(display.get(), monitor.width, band_rows); band && band->is_bgrx()) {
    // The reader takes over the same open connection the band was created on, so the band stays
    // attached.
    return std::make_unique<BandedMonitorReader>(std::move(display), std::move(band), monitor, band_rows);
  }
  ScreenBitmap whole = x11::grab_root(display.get(), monitor.x, monitor.y, monitor.width, monitor.height);
  if (!whole) return std::unexpected(std::string(screen_unreadable));
  return std::make_unique<WholeMonitorReader>(std::move(whole));
}

namespace {

class X11Screen final : public Screen {
 public:
  // The platform:: prefix matters in these methods: without it the name would find the member
  // itself and recurse.
  std::expected<VirtualScreen, std::string> grab_virtual_screen() override { return platform::grab_virtual_screen(); }
  std::expected<std::unique_ptr<MonitorReader>, std::string> read_monitor_under_pointer() override {
    return platform::read_monitor_under_pointer();
  }
  Selection select_area(const SelectionObserver* observer) override { return platform::select_area(observer); }
  void prepare_selection() override { platform::prepare_selection(); }
  void release_kept_screen() override { platform::release_kept_screen(); }
};

}  // namespace

// Opens no connection, so a missing display shows up only when a method is called.
std::unique_ptr<Screen> make_x11_screen() { return std::make_unique<X11Screen>(); }

}  // namespace zarn::platform
