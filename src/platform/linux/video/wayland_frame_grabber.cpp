#include "wayland_frame_grabber.h"

#include <cstring>
#include <vector>

#include "screen/wayland/output_grab.h"
#include "screen/wayland/output_layout.h"

namespace zarn::linux_video {
namespace {

namespace wl = platform::wayland;

class PlainBuffer final : public platform::FrameBuffer {
 public:
  explicit PlainBuffer(std::size_t bytes) : pixels_(bytes) {}
  std::span<std::uint8_t> pixels() override { return pixels_; }

 private:
  std::vector<std::uint8_t> pixels_;
};

// Each frame copies the outputs whole (screencopy's whole-output request is
// the one every wlroots compositor serves fast) and keeps the area's part.
class WaylandFrameGrabber final : public platform::FrameGrabber {
 public:
  WaylandFrameGrabber(std::unique_ptr<wl::OutputCopier> copier, const platform::VideoArea& area, std::int32_t scale)
      : copier_(std::move(copier)), area_{area.x, area.y, area.width, area.height}, scale_(scale) {}

  std::expected<std::unique_ptr<platform::FrameBuffer>, platform::VideoError> make_buffer(
      platform::BufferUse) override {
    return std::make_unique<PlainBuffer>(static_cast<std::size_t>(area_.width) * area_.height * 4);
  }

  void grab(platform::FrameBuffer& buffer) override {
    auto outputs = copier_->copy_all(wl::Pointer::DrawnIn);
    if (outputs) {
      wl::compose_area(*outputs, scale_, area_, buffer.pixels());
    } else if (previous_ != nullptr && previous_ != &buffer) {
      // A refused copy repeats the previous frame.
      std::memcpy(buffer.pixels().data(), previous_->pixels().data(), buffer.pixels().size());
    }
    previous_ = &buffer;
  }

 private:
  std::unique_ptr<wl::OutputCopier> copier_;
  wl::LayoutArea area_;
  std::int32_t scale_;
  platform::FrameBuffer* previous_ = nullptr;
};

}  // namespace

std::expected<std::unique_ptr<platform::FrameGrabber>, platform::VideoError> open_wayland_frame_grabber(
    const platform::VideoArea& area) {
  using platform::VideoError;
  if (area.width <= 0 || area.height <= 0) return std::unexpected(VideoError{VideoError::Kind::Failed, "empty area"});
  auto copier = wl::OutputCopier::connect();
  if (!copier) return std::unexpected(VideoError{VideoError::Kind::Failed, copier.error()});
  // The scale the selection used: the largest of the outputs now.
  auto first = (*copier)->copy_all(wl::Pointer::Left);
  if (!first) return std::unexpected(VideoError{VideoError::Kind::Failed, first.error()});
  return std::make_unique<WaylandFrameGrabber>(std::move(*copier), area, wl::largest_scale(*first));
}

}  // namespace zarn::linux_video
