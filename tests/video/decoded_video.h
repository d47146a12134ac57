#pragma once
// Reads an MP4 back with FFmpeg's own demuxer and decoder, independently of
// the code that wrote it, for the tests and the benchmark.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::test {

// One decoded 4:2:0 picture; the planes belong to the decoder and are valid
// only during the callback.
struct YuvFrame {
  std::int64_t index = 0;  // presentation time in frame periods
  int width = 0;
  int height = 0;
  const std::uint8_t* planes[3] = {};
  int strides[3] = {};
  std::string_view color_space;  // FFmpeg's name of the matrix the picture is tagged with

  int y(int x, int row) const { return planes[0][row * strides[0] + x]; }
  int cb(int x, int row) const { return planes[1][(row / 2) * strides[1] + x / 2]; }
  int cr(int x, int row) const { return planes[2][(row / 2) * strides[2] + x / 2]; }
};

struct VideoSummary {
  std::string codec;        // FFmpeg's short name, "h264"
  std::string pixel_format;  // "yuv420p"
  int width = 0;
  int height = 0;
  std::int64_t duration_us = 0;  // the container's, in microseconds
  std::int64_t frame_count = 0;
  std::vector<std::int64_t> indices;  // each frame's presentation time in frame periods, in decoding output order
  std::string color_space, color_primaries, color_transfer, color_range;  // FFmpeg's names
};

// Decodes every frame of the first video stream, calling `on_frame` for each.
std::expected<VideoSummary, std::string> decode_video(const std::filesystem::path& path, int frames_per_second,
                                                      const std::function<void(const YuvFrame&)>& on_frame = {});

}  // namespace zarn::test
