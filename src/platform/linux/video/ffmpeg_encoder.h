#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/video_recorder.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace zarn::linux_video {

// How x264 is asked to work: the quality it holds (its CRF) under the
// caller's bit-rate ceiling, and its speed preset. The defaults are the
// program's, chosen by measurement on screen content (see bench/video).
struct X264Settings {
  const char* preset = "superfast";
  int constant_quality = 23;
};

// H.264 through FFmpeg's libx264 in an MP4 file whose index comes first
// (faststart), so a player can start before the whole file has arrived.
// Frames are converted to 4:2:0 with BT.709 coefficients in limited range and
// tagged as such, with sRGB's transfer and primaries, so players show the
// screen's colours.
class FfmpegEncoder final : public platform::VideoEncoder {
 public:
  static std::expected<std::unique_ptr<FfmpegEncoder>, platform::VideoError> open(
      const std::filesystem::path& path, const platform::VideoFormat& format, const X264Settings& x264 = {});
  ~FfmpegEncoder() override;
  FfmpegEncoder(const FfmpegEncoder&) = delete;
  FfmpegEncoder& operator=(const FfmpegEncoder&) = delete;

  std::expected<void, platform::VideoError> add_frame(std::span<const std::uint8_t> frame,
                                                      std::int64_t index) override;
  std::expected<void, platform::VideoError> finish() override;

 private:
  FfmpegEncoder() = default;
  std::expected<void, platform::VideoError> open_codec(const platform::VideoFormat& format,
                                                       const X264Settings& x264);
  std::expected<void, platform::VideoError> open_file(const std::filesystem::path& path);
  std::expected<void, platform::VideoError> open_converter(const platform::VideoFormat& format);
  // Hands what the encoder has ready to the file.
  std::expected<void, platform::VideoError> write_packets();

  platform::VideoFormat format_;
  AVFormatContext* file_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  SwsContext* converter_ = nullptr;
  AVFrame* picture_ = nullptr;
  AVPacket* packet_ = nullptr;
  bool finished_ = false;
};

}  // namespace zarn::linux_video
