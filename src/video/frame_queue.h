#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/video_recorder.h"

namespace zarn::video {

// Frame buffers that go round between the grabbing thread and the encoding
// thread: the grabber takes a free one, fills it and queues it; the encoder
// takes it, encodes it and frees it. A new buffer is made only when none is
// free, up to a limit, so that a recording whose encoder keeps up holds just
// a few; at the limit the grabber waits: the queue is bounded.
class FrameQueue {
 public:
  using MakeBuffer = std::function<std::expected<std::unique_ptr<platform::FrameBuffer>, platform::VideoError>()>;

  struct Filled {
    std::size_t slot = 0;
    std::int64_t index = 0;
  };

  // Makes `first` buffers at once, before any frame; fails when they cannot be made.
  static std::expected<std::unique_ptr<FrameQueue>, platform::VideoError> create(MakeBuffer make, std::size_t first,
                                                                                  std::size_t most);

  // Only for slots handed out by take_free or take_filled.
  platform::FrameBuffer& buffer(std::size_t slot) { return *buffers_[slot]; }
  std::size_t buffers_made() const;

  // Grabbing side. take_free makes a buffer when none is free and the limit
  // allows (a buffer that cannot be made lowers the limit), else waits for
  // one; it answers none once the encoder has given up.
  std::optional<std::size_t> take_free();
  void put_filled(std::size_t slot, std::int64_t index);
  void close_filling();

  // Encoding side. take_filled waits for a frame; it answers none once
  // filling is closed and every frame has been taken.
  std::optional<Filled> take_filled();
  void put_free(std::size_t slot);
  void abandon();

 private:
  FrameQueue(MakeBuffer make, std::size_t most) : make_(std::move(make)), buffers_(most) {}

  MakeBuffer make_;
  // Sized to the limit at the start and never resized, so the encoding
  // thread can read a slot while the grabbing thread fills an empty one.
  std::vector<std::unique_ptr<platform::FrameBuffer>> buffers_;
  mutable std::mutex mutex_;
  std::size_t made_ = 0;
  std::size_t most_ = 0;
  std::condition_variable free_ready_;
  std::condition_variable filled_ready_;
  std::deque<std::size_t> free_;
  std::deque<Filled> filled_;
  bool filling_closed_ = false;
  bool abandoned_ = false;
};

}  // namespace zarn::video
