#include "x11_frame_grabber.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "pointer_blend.h"
#include "x11_error_trap.h"

namespace zarn::linux_video {
namespace {

using platform::VideoError;

// What shmat answers on failure.
char* const kNoAddress = reinterpret_cast<char*>(-1);

VideoError failure(std::string detail) { return VideoError{VideoError::Kind::failed, std::move(detail)}; }

bool is_bgrx(const XImage* image) {
  return image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
         image->green_mask == 0xff00 && image->blue_mask == 0xff && image->bytes_per_line == image->width * 4;
}

bool offers_pointer_images(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XFixesQueryExtension(display, &event_base, &error_base) &&
         XFixesQueryVersion(display, &major, &minor) && major >= 1;
}

}  // namespace

std::expected<std::unique_ptr<X11FrameGrabber>, VideoError> X11FrameGrabber::open(const platform::VideoArea& area) {
  if (area.width <= 0 || area.height <= 0) return std::unexpected(failure("the area is empty"));
  std::unique_ptr<X11FrameGrabber> self(new X11FrameGrabber(area));
  self->display_ = XOpenDisplay(nullptr);
  if (self->display_ == nullptr) return std::unexpected(failure("cannot connect to the X display"));
  const int screen = DefaultScreen(self->display_);
  const std::int32_t left = std::max(area.x, 0);
  const std::int32_t top = std::max(area.y, 0);
  const auto right = static_cast<std::int32_t>(
      std::min<std::int64_t>(std::int64_t{area.x} + area.width, DisplayWidth(self->display_, screen)));
  const auto bottom = static_cast<std::int32_t>(
      std::min<std::int64_t>(std::int64_t{area.y} + area.height, DisplayHeight(self->display_, screen)));
  self->visible_ = Box{left, top, right - left, bottom - top};
  self->has_pointer_images_ = offers_pointer_images(self->display_);
  if (!self->visible_.empty()) {
    if (auto attached = self->attach_segment(); !attached) return std::unexpected(attached.error());
  }
  return self;
}

std::expected<void, VideoError> X11FrameGrabber::attach_segment() {
  if (!XShmQueryExtension(display_)) return std::unexpected(failure("the X display offers no shared memory"));
  const int screen = DefaultScreen(display_);
  segment_.shmid = -1;
  segment_.shmaddr = kNoAddress;
  image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), static_cast<unsigned>(DefaultDepth(display_, screen)),
                           ZPixmap, nullptr, &segment_, static_cast<unsigned>(visible_.width),
                           static_cast<unsigned>(visible_.height));
  if (image_ == nullptr) return std::unexpected(failure("the X display cannot share its pixels"));
  if (!is_bgrx(image_)) return std::unexpected(failure("the screen's pixels are not in 32-bit BGRX layout"));
  const std::size_t size = static_cast<std::size_t>(image_->bytes_per_line) * static_cast<std::size_t>(visible_.height);
  segment_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (segment_.shmid < 0) return std::unexpected(failure(std::strerror(errno)));
  segment_.shmaddr = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
  if (segment_.shmaddr == kNoAddress) {
    const int error = errno;
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    return std::unexpected(failure(std::strerror(error)));
  }
  // Black until the first read, for a frame grabbed before the server answered.
  std::memset(segment_.shmaddr, 0, size);
  image_->data = segment_.shmaddr;
  segment_.readOnly = False;
  X11ErrorTrap trap(display_);
  const bool attached = XShmAttach(display_, &segment_) == True;
  // A server on another machine takes the request and then refuses it.
  const bool refused = trap.failed();
  // Marked for removal now, so the segment goes with the last detach even if the process dies.
  shmctl(segment_.shmid, IPC_RMID, nullptr);
  if (!attached || refused) return std::unexpected(failure("the X display cannot share memory with this program"));
  attached_ = true;
  return {};
}

X11FrameGrabber::~X11FrameGrabber() {
  if (attached_) {
    XShmDetach(display_, &segment_);
    XSync(display_, False);
  }
  if (image_ != nullptr) {
    image_->data = nullptr;
    XDestroyImage(image_);
  }
  if (segment_.shmaddr != kNoAddress && segment_.shmaddr != nullptr) shmdt(segment_.shmaddr);
  if (display_ != nullptr) XCloseDisplay(display_);
}

void X11FrameGrabber::grab(std::span<std::uint8_t> frame) {
  const std::size_t frame_bytes = static_cast<std::size_t>(area_.width) * static_cast<std::size_t>(area_.height) * 4;
  if (frame.size() < frame_bytes) return;
  read_screen();
  copy_visible_part(frame);
  draw_pointer(frame);
}

void X11FrameGrabber::read_screen() {
  if (!attached_) return;
  // A refused read (the screen shrank under the area, say) leaves the
  // segment as it was: the frame repeats the previous picture.
  X11ErrorTrap trap(display_);
  XShmGetImage(display_, DefaultRootWindow(display_), image_, visible_.x, visible_.y, AllPlanes);
}

void X11FrameGrabber::copy_visible_part(std::span<std::uint8_t> frame) const {
  const bool whole = visible_.x == area_.x && visible_.y == area_.y && visible_.width == area_.width &&
                     visible_.height == area_.height;
  if (whole) {
    std::memcpy(frame.data(), segment_.shmaddr, static_cast<std::size_t>(image_->bytes_per_line) * visible_.height);
    return;
  }
  std::fill(frame.begin(), frame.end(), std::uint8_t{0});
  if (!attached_) return;
  const std::size_t frame_stride = static_cast<std::size_t>(area_.width) * 4;
  const std::size_t row_bytes = static_cast<std::size_t>(visible_.width) * 4;
  const std::size_t first_byte = static_cast<std::size_t>(visible_.y - area_.y) * frame_stride +
                                 static_cast<std::size_t>(visible_.x - area_.x) * 4;
  for (std::int32_t row = 0; row < visible_.height; ++row) {
    std::memcpy(frame.data() + first_byte + static_cast<std::size_t>(row) * frame_stride,
                segment_.shmaddr + static_cast<std::size_t>(row) * row_bytes, row_bytes);
  }
}

void X11FrameGrabber::draw_pointer(std::span<std::uint8_t> frame) {
  if (!has_pointer_images_) return;
  XFixesCursorImage* cursor = XFixesGetCursorImage(display_);
  if (cursor == nullptr) return;
  // x and y are where the hot spot is on the screen; the picture's top-left
  // corner lies the hot spot's offset up and left of it.
  const PointerImage pointer{
      .left = cursor->x - cursor->xhot - area_.x,
      .top = cursor->y - cursor->yhot - area_.y,
      .width = cursor->width,
      .height = cursor->height,
      .pixels = {cursor->pixels, static_cast<std::size_t>(cursor->width) * cursor->height},
  };
  blend_pointer(frame, area_.width, area_.height, pointer);
  XFree(cursor);
}

}  // namespace zarn::linux_video
