#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "platform/video_recorder.h"

namespace zarn::linux_video {

// Grabs an area of the X screen on a connection of its own: the pixels through
// one shared-memory segment that the server writes into (no copy through the
// socket), the pointer from XFixes. The part of the area beyond the screen
// stays black.
class X11FrameGrabber final : public platform::FrameGrabber {
 public:
  static std::expected<std::unique_ptr<X11FrameGrabber>, platform::VideoError> open(
      const platform::VideoArea& area);
  ~X11FrameGrabber() override;
  X11FrameGrabber(const X11FrameGrabber&) = delete;
  X11FrameGrabber& operator=(const X11FrameGrabber&) = delete;

  void grab(std::span<std::uint8_t> frame) override;

 private:
  struct Box {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
  };

  explicit X11FrameGrabber(const platform::VideoArea& area) : area_(area) {}
  std::expected<void, platform::VideoError> attach_segment();
  void read_screen();
  void copy_visible_part(std::span<std::uint8_t> frame) const;
  void draw_pointer(std::span<std::uint8_t> frame);

  platform::VideoArea area_;
  Box visible_;  // the area's part on the screen, in screen coordinates
  Display* display_ = nullptr;
  bool has_pointer_images_ = false;
  XShmSegmentInfo segment_{};
  XImage* image_ = nullptr;  // the visible part, its pixels in the segment
  bool attached_ = false;
};

}  // namespace zarn::linux_video
