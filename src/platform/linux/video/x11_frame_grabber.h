#pragma once
#include <X11/Xlib.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "platform/video_recorder.h"
#include "x11_shared_image.h"

namespace zarn::linux_video {

// Grabs an area of the X screen on a connection of its own, the pointer from
// XFixes. When the whole area is on the screen, each frame buffer is a
// shared-memory image that the server reads the screen straight into; an area
// partly beyond the screen is read through one image of its visible part and
// copied into plain buffers, black around it.
class X11FrameGrabber final : public platform::FrameGrabber {
 public:
  static std::expected<std::unique_ptr<X11FrameGrabber>, platform::VideoError> open(
      const platform::VideoArea& area);
  ~X11FrameGrabber() override;
  X11FrameGrabber(const X11FrameGrabber&) = delete;
  X11FrameGrabber& operator=(const X11FrameGrabber&) = delete;

  std::expected<std::unique_ptr<platform::FrameBuffer>, platform::VideoError> make_buffer(
      platform::BufferUse use) override;
  void grab(platform::FrameBuffer& buffer) override;

 private:
  struct Box {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
  };

  explicit X11FrameGrabber(const platform::VideoArea& area) : area_(area) {}
  bool whole_area_visible() const;
  // Reads the screen into `frame`; false when the server refused.
  bool read_screen(platform::FrameBuffer& frame);
  void copy_visible_part(std::span<std::uint8_t> frame) const;
  void draw_pointer(std::span<std::uint8_t> frame);

  platform::VideoArea area_;
  Box visible_;  // the area's part on the screen, in screen coordinates
  Display* display_ = nullptr;
  bool has_pointer_images_ = false;
  std::unique_ptr<SharedImage> visible_part_;  // only for an area partly beyond the screen
  platform::FrameBuffer* previous_ = nullptr;  // the last frame grabbed
};

}  // namespace zarn::linux_video
