/*
 * Brings the platform's grabbers, encoder and temporary file together behind one recorder
 * interface. The FrameSource given to make_video_recorder decides which grabber is opened; encoder
 * and file are the same for both.
 */
#include "linux_video_recorder.h"

#include "ffmpeg_encoder.h"
#include "temp_file.h"
#include "wayland_frame_grabber.h"
#include "x11_frame_grabber.h"

namespace zarn::linux_video {
namespace {

using platform::VideoError;

class LinuxVideoRecorder final : public platform::VideoRecorder {
 public:
  explicit LinuxVideoRecorder(FrameSource source) : source_(source) {}

  std::expected<std::unique_ptr<platform::FrameGrabber>, VideoError> open_grabber(
      const platform::VideoArea& area) override {
    // The source is fixed at construction, so every grabber of one recorder reads the same kind of
    // desktop.
    if (source_ == FrameSource::Wayland) return open_wayland_frame_grabber(area);
    auto grabber = X11FrameGrabber::open(area);
    if (!grabber) return std::unexpected(std::move(grabber.error()));
    return std::move(*grabber);
  }

  std::expected<std::unique_ptr<platform::VideoEncoder>, VideoError> open_encoder(
      const std::filesystem::path& path, const platform::VideoFormat& format) override {
    // No x264 settings are passed, so the defaults apply: preset superfast at quality 23.
    auto encoder = FfmpegEncoder::open(path, format);
    // Only the error is moved out here; no encoder exists in this case.
    if (!encoder) return std::unexpected(std::move(encoder.error()));
    return std::move(*encoder);
  }

  std::expected<std::filesystem::path, VideoError> create_temp_file(std::string_view name) override {
    return create_private_temp_file(name);
  }

 private:
  FrameSource source_;
};

}  // namespace

std::unique_ptr<platform::VideoRecorder> make_video_recorder(FrameSource source) {
  return std::make_unique<LinuxVideoRecorder>(source);
}

}  // namespace zarn::linux_video
