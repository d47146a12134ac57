/*
 * Clips the requested area to the screen once, in open(), and that result decides how each frame
 * is made. With the whole area visible, make_buffer() hands out shared images that the server
 * fills directly; otherwise it hands out private memory, and grab() copies the visible part in
 * from one shared image. grab() then blends the pointer over the frame and remembers the buffer,
 * to repeat it if the next read fails. Buffers must therefore come from this grabber's
 * make_buffer(), and the last one grabbed must still exist at the next grab.
 */
#include "x11_frame_grabber.h"

#include <X11/extensions/Xfixes.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "pointer_blend.h"

namespace zarn::linux_video {
namespace {

using platform::VideoError;

std::unexpected<VideoError> failure(std::string detail) {
  return std::unexpected(VideoError{VideoError::Kind::Failed, std::move(detail)});
}

// The version query is also how a client announces itself to XFixes, so it has to precede the
// cursor requests.
bool offers_pointer_images(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XFixesQueryExtension(display, &event_base, &error_base) && XFixesQueryVersion(display, &major, &minor) &&
         major >= 1;
}

// A frame the server writes into.
class SharedFrame final : public platform::FrameBuffer {
 public:
  explicit SharedFrame(std::unique_ptr<SharedImage> image) : image_(std::move(image)) {}
  std::span<std::uint8_t> pixels() override { return image_->pixels(); }
  // Lets read_screen() have the server write into this very buffer, without a copy.
  SharedImage& image() { return *image_; }

 private:
  std::unique_ptr<SharedImage> image_;
};

// A frame in private memory, zero (black) at first; for a certain use mapped in whole when it is made.
class PrivateFrame final : public platform::FrameBuffer {
 public:
  static std::expected<std::unique_ptr<PrivateFrame>, VideoError> create(std::size_t size, platform::BufferUse use) {
    const int populate = use == platform::BufferUse::Certain ? MAP_POPULATE : 0;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
    if (memory == MAP_FAILED) return failure(std::strerror(errno));
    return std::unique_ptr<PrivateFrame>(new PrivateFrame(static_cast<std::uint8_t*>(memory), size));
  }
  ~PrivateFrame() override { munmap(data_, size_); }
  PrivateFrame(const PrivateFrame&) = delete;
  PrivateFrame& operator=(const PrivateFrame&) = delete;
  std::span<std::uint8_t> pixels() override { return {data_, size_}; }

 private:
  PrivateFrame(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace

std::expected<std::unique_ptr<X11FrameGrabber>, VideoError> X11FrameGrabber::open(const platform::VideoArea& area) {
  if (area.width <= 0 || area.height <= 0) return failure("the area is empty");
  // Made before the connection, so that each early return below cleans up through the destructor,
  // which accepts a null display.
  std::unique_ptr<X11FrameGrabber> self(new X11FrameGrabber(area));
  self->display_ = XOpenDisplay(nullptr);
  if (self->display_ == nullptr) return failure("cannot connect to the X display");
  const int screen = DefaultScreen(self->display_);
  // On a screen 1920 wide, an area at x = -100 with width 500 gives left 0, right 400 and a
  // visible width of 400. One at x = 2000 gives right 1920 and width -80, which empty() reports.
  // The sums are in 64 bits so that a large position plus width cannot overflow.
  const std::int32_t left = std::max(area.x, 0);
  const std::int32_t top = std::max(area.y, 0);
  const auto right = static_cast<std::int32_t>(
      std::min<std::int64_t>(std::int64_t{area.x} + area.width, DisplayWidth(self->display_, screen)));
  const auto bottom = static_cast<std::int32_t>(
      std::min<std::int64_t>(std::int64_t{area.y} + area.height, DisplayHeight(self->display_, screen)));
  self->visible_ = Box{left, top, right - left, bottom - top};
  self->has_pointer_images_ = offers_pointer_images(self->display_);
  // An area wholly off the screen gets no image; its frames are plain black.
  if (!self->whole_area_visible() && !self->visible_.empty()) {
    auto image = SharedImage::create(self->display_, self->visible_.width, self->visible_.height);
    if (!image) return std::unexpected(image.error());
    self->visible_part_ = std::move(*image);
  }
  return self;
}

X11FrameGrabber::~X11FrameGrabber() {
  // The image detaches from the server through display_, so it must go before the connection
  // closes. The same holds for shared buffers from make_buffer(): they must be destroyed before
  // the grabber.
  visible_part_.reset();
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool X11FrameGrabber::whole_area_visible() const {
  return visible_.x == area_.x && visible_.y == area_.y && visible_.width == area_.width &&
         visible_.height == area_.height;
}

std::expected<std::unique_ptr<platform::FrameBuffer>, VideoError> X11FrameGrabber::make_buffer(
    platform::BufferUse use) {
  // The same test picks the buffer's type here and the cast in read_screen(), so the two must stay
  // in step.
  if (whole_area_visible()) {
    auto image = SharedImage::create(display_, area_.width, area_.height, use);
    if (!image) return std::unexpected(image.error());
    return std::make_unique<SharedFrame>(std::move(*image));
  }
  auto frame =
      PrivateFrame::create(static_cast<std::size_t>(area_.width) * static_cast<std::size_t>(area_.height) * 4, use);
  if (!frame) return std::unexpected(frame.error());
  return std::move(*frame);
}

void X11FrameGrabber::grab(platform::FrameBuffer& buffer) {
  const std::span<std::uint8_t> frame = buffer.pixels();
  // A buffer too small for the area is left untouched and is not remembered as the previous frame.
  if (frame.size() < static_cast<std::size_t>(area_.width) * static_cast<std::size_t>(area_.height) * 4) return;
  // If the first read fails, or the same buffer is passed again, there is nothing to copy and the
  // buffer keeps what it held.
  if (!read_screen(buffer) && previous_ != nullptr && previous_ != &buffer) {
    // A refused read (the screen shrank under the area, say) repeats the previous frame.
    const std::span<std::uint8_t> previous = previous_->pixels();
    std::memcpy(frame.data(), previous.data(), std::min(previous.size(), frame.size()));
  }
  draw_pointer(frame);
  previous_ = &buffer;
}

bool X11FrameGrabber::read_screen(platform::FrameBuffer& frame) {
  if (whole_area_visible()) return static_cast<SharedFrame&>(frame).image().read_root(area_.x, area_.y);
  // Returns before the frame is touched. Without an image nothing is read, and the copy below only
  // blackens the frame.
  if (visible_part_ && !visible_part_->read_root(visible_.x, visible_.y)) return false;
  copy_visible_part(frame.pixels());
  return true;
}

void X11FrameGrabber::copy_visible_part(std::span<std::uint8_t> frame) const {
  // The whole buffer is cleared each time, so nothing from an earlier use remains around the
  // visible part.
  std::fill(frame.begin(), frame.end(), std::uint8_t{0});
  if (!visible_part_) return;
  const std::span<const std::uint8_t> part = visible_part_->pixels();
  const std::size_t frame_stride = static_cast<std::size_t>(area_.width) * 4;
  const std::size_t row_bytes = static_cast<std::size_t>(visible_.width) * 4;
  // For an area at x = -100 of width 500 whose top is on the screen, the stride is 2000 bytes, a
  // visible row 1600 and first_byte 400; the second row starts at 2400.
  const std::size_t first_byte = static_cast<std::size_t>(visible_.y - area_.y) * frame_stride +
                                 static_cast<std::size_t>(visible_.x - area_.x) * 4;
  for (std::int32_t row = 0; row < visible_.height; ++row) {
    std::memcpy(frame.data() + first_byte + static_cast<std::size_t>(row) * frame_stride,
                part.data() + static_cast<std::size_t>(row) * row_bytes, row_bytes);
  }
}

void X11FrameGrabber::draw_pointer(std::span<std::uint8_t> frame) {
  if (!has_pointer_images_) return;
  // The position is made relative to the area: a pointer at x = 500 with its hot spot 4 pixels in,
  // over an area at x = 300, has left 196. It is negative when the picture begins left of the
  // area.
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
  // `pointer` refers to the cursor's own pixels, so the cursor is freed only after blending.
  blend_pointer(frame, area_.width, area_.height, pointer);
  XFree(cursor);
}

}  // namespace zarn::linux_video
