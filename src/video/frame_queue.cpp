#include "video/frame_queue.h"

#include <algorithm>

namespace zarn::video {

std::expected<std::unique_ptr<FrameQueue>, platform::VideoError> FrameQueue::create(MakeBuffer make, std::size_t first,
                                                                                     std::size_t most) {
  most = std::max(most, first);
  std::unique_ptr<FrameQueue> queue(new FrameQueue(std::move(make), most));
  queue->most_ = most;
  for (std::size_t slot = 0; slot < first; ++slot) {
    auto buffer = queue->make_();
    if (!buffer) return std::unexpected(std::move(buffer.error()));
    queue->buffers_[slot] = std::move(*buffer);
    queue->free_.push_back(slot);
    ++queue->made_;
  }
  return queue;
}

std::size_t FrameQueue::buffers_made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

std::optional<std::size_t> FrameQueue::take_free() {
  std::unique_lock lock(mutex_);
  if (free_.empty() && !abandoned_ && made_ < most_) {
    // Only this thread makes buffers, so the slot stays ours while the lock is let go.
    const std::size_t slot = made_;
    lock.unlock();
    auto buffer = make_();
    lock.lock();
    if (buffer) {
      buffers_[slot] = std::move(*buffer);
      ++made_;
      return slot;
    }
    most_ = made_;
  }
  free_ready_.wait(lock, [&] { return abandoned_ || !free_.empty(); });
  if (abandoned_) return std::nullopt;
  const std::size_t slot = free_.front();
  free_.pop_front();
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
