/*
 * Passes slot numbers through a free stack and a filled queue, both guarded by one mutex, while
 * the buffers stay in place. Each list has its own condition variable and its own end flag, so
 * either side can wake the other for good.
 */
#include "video/frame_queue.h"

namespace zarn::video {

std::expected<std::unique_ptr<FrameQueue>, platform::VideoError> FrameQueue::create(const MakeBuffer& make,
                                                                                     std::size_t certain,
                                                                                     std::size_t spares) {
  std::unique_ptr<FrameQueue> queue(new FrameQueue());
  for (std::size_t i = 0; i < certain + spares; ++i) {
    const auto use = i < certain ? platform::BufferUse::Certain : platform::BufferUse::Spare;
    auto buffer = make(use);
    if (!buffer && use == platform::BufferUse::Certain) return std::unexpected(std::move(buffer.error()));
    // A missing spare ends the loop, leaving a smaller queue that still works.
    if (!buffer) break;
    queue->buffers_.push_back(std::move(*buffer));
  }
  // The spares at the bottom of the stack, the first buffer on top.
  for (std::size_t slot = queue->buffers_.size(); slot-- > 0;) queue->free_.push_back(slot);
  return queue;
}

std::optional<std::size_t> FrameQueue::take_free() {
  std::unique_lock lock(mutex_);
  free_ready_.wait(lock, [&] { return abandoned_ || !free_.empty(); });
  // Giving up wins over free buffers, so the grabber stops at its next request.
  if (abandoned_) return std::nullopt;
  // With two certain buffers and two spares the stack starts as 3, 2, 1, 0: slot 0 goes out first.
  const std::size_t slot = free_.back();
  free_.pop_back();
  return slot;
}

void FrameQueue::put_filled(std::size_t slot, std::int64_t index) {
  {
    std::lock_guard lock(mutex_);
    filled_.push_back(Filled{slot, index});
  }
  filled_ready_.notify_one();
}

void FrameQueue::close_filling() {
  {
    std::lock_guard lock(mutex_);
    filling_closed_ = true;
  }
  filled_ready_.notify_all();
}

std::optional<FrameQueue::Filled> FrameQueue::take_filled() {
  std::unique_lock lock(mutex_);
  filled_ready_.wait(lock, [&] { return filling_closed_ || !filled_.empty(); });
  // Empty after the wait means filling is closed; frames queued before closing are still handed
  // out first.
  if (filled_.empty()) return std::nullopt;
  const Filled frame = filled_.front();
  filled_.pop_front();
  return frame;
}

void FrameQueue::put_free(std::size_t slot) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(slot);
  }
  free_ready_.notify_one();
}

void FrameQueue::abandon() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  free_ready_.notify_all();
}

}  // namespace zarn::video
