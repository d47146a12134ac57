#pragma once
// Frame memory on the heap, for grabbers that compose their frames themselves.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/video_recorder.h"

namespace zarn::linux_video {

class PlainFrameBuffer final : public platform::FrameBuffer {
 public:
  explicit PlainFrameBuffer(std::size_t bytes) : pixels_(bytes) {}
  std::span<std::uint8_t> pixels() override { return pixels_; }

 private:
  std::vector<std::uint8_t> pixels_;
};

}  // namespace zarn::linux_video
