/*
 * Grabs an area of the desktop from a screen cast. open_screencast_frame_grabber starts the
 * session, hands its PipeWire connection and the placed streams to CastFrames, and waits for a
 * first picture of each. The grabber then composes its area from the newest pictures on every
 * call, at a scale fixed when it was opened.
 */
#include "screencast_frame_grabber.h"

#include "plain_frame_buffer.h"
#include "platform/screen.h"
#include "screen/wayland/output_layout.h"

namespace zarn::linux_video {
namespace {

namespace wl = platform::wayland;
using platform::VideoError;

// Long enough for a desktop that starts its stream lazily.
constexpr std::chrono::seconds first_frames_wait{10};

class ScreenCastFrameGrabber final : public platform::FrameGrabber {
 public:
  ScreenCastFrameGrabber(std::unique_ptr<ScreenCastSession> session, std::unique_ptr<CastFrames> frames,
                         const wl::LayoutArea& area, std::int32_t scale)
      : session_(std::move(session)), frames_(std::move(frames)), area_(area), scale_(scale) {}

  std::expected<std::unique_ptr<platform::FrameBuffer>, VideoError> make_buffer(platform::BufferUse) override {
    // The cast to size_t comes first, so the product is not computed in 32 bits.
    return std::make_unique<PlainFrameBuffer>(static_cast<std::size_t>(area_.width) * area_.height * 4);
  }

  // The newest frame of each monitor: a stream that has not moved on repeats
  // its last picture, as a refused read does elsewhere.
  void grab(platform::FrameBuffer& buffer) override {
    // Composing runs inside read, so no picture can change halfway through a frame.
    frames_->read([&](const std::vector<wl::OutputPicture>& pictures) {
      wl::compose_area(pictures, scale_, area_, buffer.pixels());
    });
  }

 private:
  std::unique_ptr<ScreenCastSession> session_;  // the cast lasts as long as the grabber
  // Declared after the session and so destroyed before it: the streams close while the cast still
  // exists.
  std::unique_ptr<CastFrames> frames_;
  wl::LayoutArea area_;
  std::int32_t scale_;
};

VideoError failure(std::string detail) { return VideoError{VideoError::Kind::Failed, std::move(detail)}; }

}  // namespace

// Gives every stream a place, in the order of the streams, which is also the order of the
// pictures.
std::vector<CastPlace> place_streams(const std::vector<CastStream>& streams,
                                     const std::vector<wl::OutputShape>& outputs) {
  std::vector<bool> taken(outputs.size(), false);
  // Returns the first free output that fits and marks it, so that no two streams are given the
  // same one here.
  auto take = [&](auto fits) -> const wl::OutputShape* {
    for (std::size_t i = 0; i < outputs.size(); ++i)
      if (!taken[i] && fits(outputs[i])) {
        taken[i] = true;
        return &outputs[i];
      }
    return nullptr;
  };
  std::vector<CastPlace> places;
  for (const CastStream& stream : streams) {
    CastPlace place{stream.node, stream.x.value_or(0), stream.y.value_or(0), stream.width.value_or(0),
                    stream.height.value_or(0)};
    // A stream lacking a coordinate is matched by size first, then given any free output. With
    // outputs 1920x1080 at x 0 and 2560x1440 at x 1920, a 2560x1440 stream lands at x 1920. Once
    // the outputs run out, it keeps the values it has, with 0 for the rest.
    if (!stream.x || !stream.y) {
      const wl::OutputShape* output = take([&](const wl::OutputShape& shape) {
        return stream.width && stream.height && shape.width == *stream.width && shape.height == *stream.height;
      });
      if (output == nullptr) output = take([](const wl::OutputShape&) { return true; });
      if (output != nullptr) place = {stream.node, output->x, output->y, output->width, output->height};
    }
    places.push_back(place);
  }
  return places;
}

std::expected<std::unique_ptr<platform::FrameGrabber>, VideoError> open_screencast_frame_grabber(
    const platform::VideoArea& area) {
  // Checked first, so that no session is started for an area that cannot be recorded.
  if (area.width <= 0 || area.height <= 0) return std::unexpected(failure("empty area"));
  auto session = ScreenCastSession::start();
  if (!session) return std::unexpected(failure(session.error()));
  auto remote = (*session)->open_pipewire_remote();
  if (!remote) return std::unexpected(failure(remote.error()));
  auto offer = wl::describe_outputs();
  // If the outputs cannot be described, the list is empty and the streams' own values have to do.
  auto frames = CastFrames::connect(
      *remote, place_streams((*session)->streams(), offer ? offer->outputs : std::vector<wl::OutputShape>{}));
  if (!frames) return std::unexpected(failure(frames.error()));
  // Must precede the reading of the scale below, since a picture gets its scale only when its
  // stream's format arrives.
  if (!(*frames)->wait_for_frames(first_frames_wait)) return std::unexpected(failure(platform::screen_unreadable));
  // The scale the selection used: the largest of the monitors.
  std::int32_t scale = 1;
  (*frames)->read([&scale](const std::vector<wl::OutputPicture>& pictures) { scale = wl::largest_scale(pictures); });
  return std::make_unique<ScreenCastFrameGrabber>(std::move(*session), std::move(*frames),
                                                  wl::LayoutArea{area.x, area.y, area.width, area.height}, scale);
}

}  // namespace zarn::linux_video
