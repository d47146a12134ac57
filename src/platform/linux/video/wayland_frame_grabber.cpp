#include "wayland_frame_grabber.h"

#include <cstring>
#include <vector>

#include "plain_frame_buffer.h"
#include "screen/wayland/output_grab.h"
#include "screen/wayland/output_layout.h"
#include "screencast_frame_grabber.h"

namespace zarn::linux_video {
namespace {

namespace wl = platform::wayland;

// The outputs (indices of the copier's order) that show part of the area.
std::vector<std::size_t> outputs_touching(const std::vector<wl::OutputPicture>& outputs, std::int32_t scale,
                                          const wl::LayoutArea& area) {
  std::vector<std::size_t> touching;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const wl::OutputPlace place = wl::place_of(outputs[i]);
    if (place.x * scale < area.x + area.width && (place.x + place.width) * scale > area.x &&
        place.y * scale < area.y + area.height && (place.y + place.height) * scale > area.y)
      touching.push_back(i);
  }
  return touching;
}

// Each frame copies the outputs the area touches, whole (screencopy's
// whole-output request is the one every wlroots compositor serves fast), and
// keeps the area's part.
class WaylandFrameGrabber final : public platform::FrameGrabber {
 public:
  WaylandFrameGrabber(std::unique_ptr<wl::OutputCopier> copier, const wl::LayoutArea& area, std::int32_t scale,
                      std::vector<std::size_t> outputs)
      : copier_(std::move(copier)), area_(area), scale_(scale), outputs_(std::move(outputs)) {}

  std::expected<std::unique_ptr<platform::FrameBuffer>, platform::VideoError> make_buffer(
      platform::BufferUse) override {
    return std::make_unique<PlainFrameBuffer>(static_cast<std::size_t>(area_.width) * area_.height * 4);
  }

  void grab(platform::FrameBuffer& buffer) override {
    auto outputs = copier_->copy_some(wl::Pointer::DrawnIn, outputs_);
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
  std::vector<std::size_t> outputs_;
  platform::FrameBuffer* previous_ = nullptr;
};

}  // namespace

std::expected<std::unique_ptr<platform::FrameGrabber>, platform::VideoError> open_wayland_frame_grabber(
    const platform::VideoArea& area) {
  using platform::VideoError;
  if (area.width <= 0 || area.height <= 0) return std::unexpected(VideoError{VideoError::Kind::Failed, "empty area"});
  auto copier = wl::OutputCopier::connect();
  if (!copier) {
    // GNOME and KDE let no client copy their outputs: their portal casts them.
    auto offer = wl::describe_outputs();
    if (offer && offer->copy == wl::OutputCopy::Unavailable) return open_screencast_frame_grabber(area);
    return std::unexpected(VideoError{VideoError::Kind::Failed, copier.error()});
  }
  // The scale the selection used (the largest of the outputs now) and where
  // the outputs lie.
  auto first = (*copier)->copy_all(wl::Pointer::Left);
  if (!first) return std::unexpected(VideoError{VideoError::Kind::Failed, first.error()});
  const wl::LayoutArea layout_area{area.x, area.y, area.width, area.height};
  const std::int32_t scale = wl::largest_scale(*first);
  return std::make_unique<WaylandFrameGrabber>(std::move(*copier), layout_area, scale,
                                               outputs_touching(*first, scale, layout_area));
}

}  // namespace zarn::linux_video
