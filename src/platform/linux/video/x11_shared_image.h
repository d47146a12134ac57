#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "platform/video_recorder.h"

namespace zarn::linux_video {

// A BGRX picture in a shared-memory segment attached to the X server, which
// writes screen contents straight into it: nothing goes through the socket
// and nothing is copied. For a certain use the segment's pages are mapped in
// when it is made, not one fault at a time while frames are grabbed.
class SharedImage {
 public:
  static std::expected<std::unique_ptr<SharedImage>, platform::VideoError> create(
      Display* display, int width, int height, platform::BufferUse use = platform::BufferUse::Certain);
  ~SharedImage();
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;

  // Reads the rectangle of the root window at (x, y); false when the server
  // refused, and then the pixels are as they were.
  bool read_root(int x, int y);
  std::span<std::uint8_t> pixels() const;

 private:
  SharedImage() = default;
  Display* display_ = nullptr;
  XShmSegmentInfo segment_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
};

}  // namespace zarn::linux_video
