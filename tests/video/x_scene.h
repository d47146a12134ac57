#pragma once
// What the recorder tests put on their private X server: solid windows,
// pointers of a known shape, and a recorder that acts between two grabs.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/video_recorder.h"

namespace zarn::test {

// A window that the server paints in one colour by itself, above everything.
inline Window map_solid_window(Display* display, int x, int y, int width, int height, std::uint32_t rgb) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = rgb;
  const Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  XSync(display, False);
  return window;
}

// A square pointer of `size` pixels in one opaque colour with its hot spot
// at (hot_x, hot_y), made the root window's pointer; or an all-clear one,
// the usual way a program hides the pointer.
enum class PointerLook { Square, Invisible };
inline void set_root_pointer(Display* display, PointerLook look, int size = 16, int hot_x = 5, int hot_y = 7,
                             unsigned short red = 0, unsigned short green = 65535, unsigned short blue = 0) {
  const Window root = DefaultRootWindow(display);
  const Pixmap bits = XCreatePixmap(display, root, static_cast<unsigned>(size), static_cast<unsigned>(size), 1);
  GC gc = XCreateGC(display, bits, 0, nullptr);
  XSetForeground(display, gc, look == PointerLook::Square ? 1 : 0);
  XFillRectangle(display, bits, gc, 0, 0, static_cast<unsigned>(size), static_cast<unsigned>(size));
  XColor colour{};
  colour.red = red;
  colour.green = green;
  colour.blue = blue;
  colour.flags = DoRed | DoGreen | DoBlue;
  XColor black{};
  const Cursor cursor = XCreatePixmapCursor(display, bits, bits, &colour, &black, static_cast<unsigned>(hot_x),
                                            static_cast<unsigned>(hot_y));
  XDefineCursor(display, root, cursor);
  XFreeCursor(display, cursor);
  XFreeGC(display, gc);
  XFreePixmap(display, bits);
  XSync(display, False);
}

inline void warp_pointer(Display* display, int x, int y) {
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
  XSync(display, False);
}

// Passes everything to the real recorder, and runs `after_grab[n]` right
// after frame n has been grabbed, on the grabbing thread: what it changes on
// the screen is certain to be missing from frame n and present from frame n + 1 on.
class ScriptedRecorder final : public platform::VideoRecorder {
 public:
  explicit ScriptedRecorder(platform::VideoRecorder& real) : real_(real) {}
  std::map<std::int64_t, std::function<void()>> after_grab;

  std::expected<std::unique_ptr<platform::FrameGrabber>, platform::VideoError> open_grabber(
      const platform::VideoArea& area) override {
    auto grabber = real_.open_grabber(area);
    if (!grabber) return grabber;
    return std::make_unique<Grabber>(std::move(*grabber), after_grab);
  }
  std::expected<std::unique_ptr<platform::VideoEncoder>, platform::VideoError> open_encoder(
      const std::filesystem::path& path, const platform::VideoFormat& format) override {
    return real_.open_encoder(path, format);
  }
  std::expected<std::filesystem::path, platform::VideoError> create_temp_file(std::string_view name) override {
    return real_.create_temp_file(name);
  }

 private:
  struct Grabber final : platform::FrameGrabber {
    Grabber(std::unique_ptr<platform::FrameGrabber> real, std::map<std::int64_t, std::function<void()>>& actions)
        : real_(std::move(real)), actions_(actions) {}
    std::expected<std::unique_ptr<platform::FrameBuffer>, platform::VideoError> make_buffer(
        platform::BufferUse use) override {
      return real_->make_buffer(use);
    }
    void grab(platform::FrameBuffer& frame) override {
      real_->grab(frame);
      if (auto action = actions_.find(grabbed_++); action != actions_.end()) action->second();
    }
    std::unique_ptr<platform::FrameGrabber> real_;
    std::map<std::int64_t, std::function<void()>>& actions_;
    std::int64_t grabbed_ = 0;
  };
  platform::VideoRecorder& real_;
};

}  // namespace zarn::test
