#pragma once
// Stand-ins for the platform's recorder: a clock that only moves when told,
// a grabber that stamps each frame with its number, an encoder that keeps what
// it was given. They let the pacing and the threading be checked exactly.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/video_recorder.h"
#include "video/pacing_clock.h"

namespace zarn::test {

using namespace std::chrono_literals;

class FakeClock final : public video::PacingClock {
 public:
  explicit FakeClock(std::chrono::nanoseconds start) : now_(start) {}
  std::chrono::nanoseconds now() override { return now_; }
  void sleep_until(std::chrono::nanoseconds instant) override {
    sleeps.push_back(instant);
    if (instant > now_) now_ = instant;
  }
  void advance(std::chrono::nanoseconds by) { now_ += by; }
  std::vector<std::chrono::nanoseconds> sleeps;

 private:
  std::chrono::nanoseconds now_;
};

struct HeapFrame final : platform::FrameBuffer {
  explicit HeapFrame(std::size_t size) : bytes(size, 0) {}
  std::span<std::uint8_t> pixels() override { return bytes; }
  std::vector<std::uint8_t> bytes;
};

// Makes frames of `frame_bytes` and writes each frame's number into its first
// 8 bytes; a grab may take time on the clock.
class StampingGrabber final : public platform::FrameGrabber {
 public:
  StampingGrabber(FakeClock& clock, std::size_t frame_bytes) : clock_(clock), frame_bytes_(frame_bytes) {}
  // Runs on the grabbing thread only, like grab().
  std::expected<std::unique_ptr<platform::FrameBuffer>, platform::VideoError> make_buffer(
      platform::BufferUse use) override {
    if (buffers_made >= buffers_possible) {
      return std::unexpected(platform::VideoError{platform::VideoError::Kind::Failed, "No space left on device"});
    }
    ++buffers_made;
    uses.push_back(use);
    return std::make_unique<HeapFrame>(frame_bytes_);
  }
  void grab(platform::FrameBuffer& buffer) override {
    const std::span<std::uint8_t> frame = buffer.pixels();
    if (before_grab) before_grab(static_cast<std::int64_t>(times().size()));
    std::int64_t number = 0;
    {
      std::lock_guard lock(mutex_);
      number = static_cast<std::int64_t>(times_.size());
      times_.push_back(clock_.now());
      buffers_.push_back(frame.data());
    }
    std::memcpy(frame.data(), &number, sizeof number);
    if (auto cost = costs.find(number); cost != costs.end()) clock_.advance(cost->second);
    grabbed_.notify_all();
  }
  // Waits (for real, up to `limit`) until `count` frames have been grabbed.
  bool wait_for_grabs(std::size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return grabbed_.wait_for(lock, limit, [&] { return times_.size() >= count; });
  }
  std::vector<std::chrono::nanoseconds> times() {
    std::lock_guard lock(mutex_);
    return times_;
  }
  std::vector<const std::uint8_t*> buffers() {
    std::lock_guard lock(mutex_);
    return buffers_;
  }
  std::map<std::int64_t, std::chrono::nanoseconds> costs;  // frame number -> time its grab takes
  std::function<void(std::int64_t)> before_grab;           // runs before frame `number` is grabbed
  int buffers_possible = 1000;                              // make_buffer fails beyond this many
  int buffers_made = 0;
  std::vector<platform::BufferUse> uses;  // of the buffers made, in order

 private:
  FakeClock& clock_;
  std::size_t frame_bytes_;
  std::mutex mutex_;
  std::condition_variable grabbed_;
  std::vector<std::chrono::nanoseconds> times_;
  std::vector<const std::uint8_t*> buffers_;
};

struct EncodedFrame {
  std::int64_t index = 0;
  std::int64_t stamp = 0;  // what the grabber wrote into it
  std::size_t bytes = 0;
};

// What an encoder was given; outlives the encoder.
struct EncoderRecord {
  std::vector<EncodedFrame> frames;
  int finishes = 0;
};

class KeepingEncoder final : public platform::VideoEncoder {
 public:
  explicit KeepingEncoder(EncoderRecord& record, std::vector<std::string>* log = nullptr)
      : record_(record), log_(log) {}
  std::expected<void, platform::VideoError> add_frame(std::span<const std::uint8_t> frame,
                                                      std::int64_t index) override {
    if (on_frame) on_frame(index);
    std::int64_t stamp = 0;
    std::memcpy(&stamp, frame.data(), sizeof stamp);
    record_.frames.push_back(EncodedFrame{index, stamp, frame.size()});
    if (fail_at && *fail_at == index) {
      return std::unexpected(platform::VideoError{platform::VideoError::Kind::Failed, "disk full"});
    }
    return {};
  }
  std::expected<void, platform::VideoError> finish() override {
    ++record_.finishes;
    if (log_) log_->push_back("finish");
    if (finish_error) return std::unexpected(*finish_error);
    return {};
  }
  std::function<void(std::int64_t)> on_frame;  // runs on the encoding thread before the frame is kept
  std::optional<std::int64_t> fail_at;
  std::optional<platform::VideoError> finish_error;

 private:
  EncoderRecord& record_;
  std::vector<std::string>* log_;
};

}  // namespace zarn::test
