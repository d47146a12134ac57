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

// A fixed set of frame buffers that go round between the grabbing thread and
// the encoding thread: the grabber takes a free one, fills it and queues it;
// the encoder takes it, encodes it and frees it. When all are queued, the
// grabber waits: the queue is bounded. The buffers are made before the first
// frame, so that no grab waits for new memory: a few that are surely used,
// the rest as spares for an encoder that falls behind, which cost next to
// nothing while they are not. The buffer freed last is taken first, so the
// spares are touched only when all others are busy, and a warm buffer is
// preferred to a cold one.
class FrameQueue {
 public:
  using MakeBuffer =
      std::function<std::expected<std::unique_ptr<platform::FrameBuffer>, platform::VideoError>(platform::BufferUse)>;

  struct Filled {
    std::size_t slot = 0;
    std::int64_t index = 0;
  };

  // Fails when one of the `certain` buffers cannot be made; a spare that
  // cannot be made is done without.
  static std::expected<std::unique_ptr<FrameQueue>, platform::VideoError> create(const MakeBuffer& make,
                                                                                  std::size_t certain,
                                                                                  std::size_t spares);

  // Only for slots handed out by take_free or take_filled.
  platform::FrameBuffer& buffer(std::size_t slot) { return *buffers_[slot]; }
  std::size_t size() const { return buffers_.size(); }

  // Grabbing side. take_free waits for a free buffer; it answers none once
  // the encoder has given up.
  std::optional<std::size_t> take_free();
  void put_filled(std::size_t slot, std::int64_t index);
  void close_filling();

  // Encoding side. take_filled waits for a frame; it answers none once
  // filling is closed and every frame has been taken.
  std::optional<Filled> take_filled();
  void put_free(std::size_t slot);
  void abandon();

 private:
  FrameQueue() = default;

  std::vector<std::unique_ptr<platform::FrameBuffer>> buffers_;
  std::mutex mutex_;
  std::condition_variable free_ready_;
  std::condition_variable filled_ready_;
  std::vector<std::size_t> free_;  // a stack: the last freed on top
  std::deque<Filled> filled_;
  bool filling_closed_ = false;
  bool abandoned_ = false;
};

}  // namespace zarn::video
