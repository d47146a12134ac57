#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/video_recorder.h"

namespace zarn::video {

// A fixed set of frame buffers that go round between the grabbing thread and
// the encoding thread: the grabber takes a free one, fills it and queues it;
// the encoder takes it, encodes it and frees it. The buffers are made before
// the first frame, so no frame waits for fresh memory. When all are queued,
// the grabber waits: the queue is bounded.
class FrameQueue {
 public:
  struct Filled {
    std::size_t slot = 0;
    std::int64_t index = 0;
  };

  explicit FrameQueue(std::vector<std::unique_ptr<platform::FrameBuffer>> buffers);

  platform::FrameBuffer& buffer(std::size_t slot) { return *buffers_[slot]; }

  // Grabbing side. take_free waits for a buffer; it answers none once the
  // encoder has given up.
  std::optional<std::size_t> take_free();
  void put_filled(std::size_t slot, std::int64_t index);
  void close_filling();

  // Encoding side. take_filled waits for a frame; it answers none once
  // filling is closed and every frame has been taken.
  std::optional<Filled> take_filled();
  void put_free(std::size_t slot);
  void abandon();

 private:
  std::vector<std::unique_ptr<platform::FrameBuffer>> buffers_;
  std::mutex mutex_;
  std::condition_variable free_ready_;
  std::condition_variable filled_ready_;
  std::deque<std::size_t> free_;
  std::deque<Filled> filled_;
  bool filling_closed_ = false;
  bool abandoned_ = false;
};

}  // namespace zarn::video
