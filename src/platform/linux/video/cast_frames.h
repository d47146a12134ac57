#pragma once
// The frames of a screen cast's PipeWire streams, the newest of each kept as
// a picture of its monitor where the layout puts it, for a grabber to read at
// its own pace.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "screen/wayland/output_grab.h"

namespace zarn::linux_video {

// A monitor's place in the layout, logical pixels; a size of 0 means the
// frames' own size at scale 1.
struct CastPlace {
  std::uint32_t node = 0;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

class CastFrames {
 public:
  // Reads the streams through `fd`, a PipeWire connection, which it takes.
  static std::expected<std::unique_ptr<CastFrames>, std::string> connect(int fd, const std::vector<CastPlace>& places);
  ~CastFrames();
  CastFrames(const CastFrames&) = delete;
  CastFrames& operator=(const CastFrames&) = delete;

  // Until every stream has given a frame, at most `limit`; false when one has
  // not or a stream failed.
  bool wait_for_frames(std::chrono::milliseconds limit);
  // The newest frames, one picture per stream in the order of the places
  // (an empty bitmap before its first frame), held still while `use` runs.
  void read(const std::function<void(const std::vector<platform::wayland::OutputPicture>&)>& use);

  struct Streams;

 private:
  CastFrames() = default;
  std::unique_ptr<Streams> streams_;
};

}  // namespace zarn::linux_video
