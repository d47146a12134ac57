// One capture to a PNG file, and nothing else: the command bench-capture
// times against the screenshot programs. It links only what a capture needs
// (the screen back end and the PNG encoder), as a one-shot capture command
// would, so that its start-up is not the whole desktop stack's.
//
//   bench-capture-shot --shoot FILE          the whole screen (the monitor under the pointer)
//   bench-capture-shot --shoot-split FILE    the same with each step timed; prints
//                                            connect, grab, encode, write, total (ms)
//   bench-capture-shot --shoot-wayland FILE  the first output of a Wayland compositor
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "image/png.h"
#include "image/screen_picture.h"
#include "platform/screen.h"
#include "wayland/output_grab.h"
#include "x11_image.h"
#include "x11_screen.h"

namespace {

using Clock = std::chrono::steady_clock;
using zarn::platform::CaptureOutcome;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The steps of a whole-screen capture (as grab_full_screen takes them) timed
// one by one, in a fresh process like the timed command, so that the floor is
// visible. Prints: connect, grab, conversion and encoding, writing, total (ms).
int shoot_split(const std::string& path) {
  const auto start = Clock::now();
  auto display = zarn::platform::x11::open_display();
  if (!display) return 1;
  Display* d = display.get();
  const int w = DisplayWidth(d, DefaultScreen(d));
  const int h = DisplayHeight(d, DefaultScreen(d));
  const int band_rows = zarn::platform::x11::band_rows_for(w, h);
  auto band = zarn::platform::x11::ShmImage::create(d, w, band_rows);
  if (!band) return 1;
  const double connect = ms_since(start);
  XGrabServer(d);
  zarn::image::PngTimings timings;
  auto png = zarn::image::encode_png_bands(
      static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(band_rows),
      [&](std::uint32_t first, std::uint32_t, std::size_t& stride) -> const std::uint8_t* {
        const int top = std::min(static_cast<int>(first), h - band_rows);
        const bool ok = band->read(DefaultRootWindow(d), 0, top);
        stride = static_cast<std::size_t>(w) * 4;
        return ok ? band->data() + stride * (static_cast<int>(first) - top) : nullptr;
      },
      "unreadable", {.timings = &timings});
  XUngrabServer(d);
  if (!png) return 1;
  const auto t = Clock::now();
  write_file(path, *png);
  const double writing = ms_since(t);
  std::printf("%.2f %.2f %.2f %.2f %.2f\n", connect, timings.bands_ms, timings.encode_ms, writing, ms_since(start));
  return 0;
}

// The whole-screen capture's own steps (the monitor under the pointer, to
// PNG), without the capture flows and the rest of the program around them.
int shoot(const std::string& path) {
  auto screen = zarn::platform::make_x11_screen();
  auto monitor = screen->read_monitor_under_pointer();
  if (!monitor) {
    std::fprintf(stderr, "%s\n", monitor.error().c_str());
    return 1;
  }
  const CaptureOutcome outcome = zarn::image::monitor_to_png(**monitor);
  if (!outcome.is_captured()) {
    std::fprintf(stderr, "%s\n", outcome.message.c_str());
    return 1;
  }
  return write_file(path, outcome.capture.png) ? 0 : 1;
}

// The first output of the Wayland compositor to a PNG file, as the timed command.
int shoot_wayland(const std::string& path) {
  auto outputs = zarn::platform::wayland::grab_outputs(zarn::platform::wayland::Pointer::Left);
  if (!outputs || outputs->empty()) {
    std::fprintf(stderr, "%s\n", outputs ? "no output" : outputs.error().c_str());
    return 1;
  }
  const zarn::platform::ScreenBitmap& bitmap = outputs->front().bitmap;
  auto png = zarn::image::encode_png_bgrx(bitmap.data(), static_cast<std::size_t>(bitmap.width()) * 4,
                                          static_cast<std::uint32_t>(bitmap.width()),
                                          static_cast<std::uint32_t>(bitmap.height()));
  return png && write_file(path, *png) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) {
    const std::string mode = argv[1];
    if (mode == "--shoot") return shoot(argv[2]);
    if (mode == "--shoot-split") return shoot_split(argv[2]);
    if (mode == "--shoot-wayland") return shoot_wayland(argv[2]);
  }
  std::fprintf(stderr, "usage: bench-capture-shot --shoot|--shoot-split|--shoot-wayland FILE\n");
  return 2;
}
