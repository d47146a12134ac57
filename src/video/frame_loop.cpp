/*
 * Runs a recording on two threads joined by a FrameQueue: the caller's thread grabs on schedule, a
 * second one encodes, and slot numbers pass between them. The grabbing side ends the run by
 * closing filling, the encoding side by abandoning the queue after an error. That error is read
 * only after the join, so it needs no lock.
 */
#include "video/frame_loop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "video/frame_queue.h"

namespace zarn::video {
namespace {

using platform::VideoError;

VideoError system_failure(int error) { return VideoError{VideoError::Kind::Failed, std::strerror(error)}; }

// Encodes what the queue brings until filling ends or the encoder fails; a
// failure frees the grabber from waiting and is kept for the caller.
void encode_queued(FrameQueue& queue, platform::VideoEncoder& encoder, std::optional<VideoError>& failure) {
  while (auto frame = queue.take_filled()) {
    auto added = encoder.add_frame(queue.buffer(frame->slot).pixels(), frame->index);
    // The slot goes back even when encoding failed; the frame's pixels must not be touched after
    // this.
    queue.put_free(frame->slot);
    if (!added) {
      failure = std::move(added.error());
      queue.abandon();
      return;
    }
  }
}

void grab_on_time(FrameQueue& queue, platform::FrameGrabber& grabber, PacingClock& clock,
                  const FrameLoopSettings& settings) {
  const std::chrono::nanoseconds start = clock.now();
  for (std::int64_t index = 0; index < settings.frame_count; ++index) {
    const auto slot = queue.take_free();
    if (!slot) break;
    // Counted from the start instant, not from the previous grab, so delays do not add up.
    const std::chrono::nanoseconds due = start + frame_due(index, settings.frames_per_second);
    if (clock.now() < due) clock.sleep_until(due);
    grabber.grab(queue.buffer(*slot));
    queue.put_filled(*slot, index);
  }
  // Without this, take_filled would wait for ever on an empty queue and the join in
  // grab_and_encode would never return.
  queue.close_filling();
}

}  // namespace

// A 1920 x 1080 frame has 8,294,400 bytes, which gives 8 slots; 3840 x 2160 gives 2, raised to 3.
std::size_t queue_slots_for(std::size_t frame_bytes) {
  constexpr std::size_t budget = std::size_t{64} << 20;
  return std::clamp<std::size_t>(budget / std::max<std::size_t>(frame_bytes, 1), 3, 8);
}

std::expected<void, VideoError> grab_and_encode(platform::FrameGrabber& grabber, platform::VideoEncoder& encoder,
                                                PacingClock& clock, const FrameLoopSettings& settings) {
  std::unique_ptr<FrameQueue> queue;
  try {
    // Two buffers are surely used: one being grabbed while the other is encoded.
    const std::size_t certain = 2;
    // The max keeps the unsigned subtraction from wrapping when fewer than two slots are asked
    // for.
    auto made = FrameQueue::create([&grabber](platform::BufferUse use) { return grabber.make_buffer(use); },
                                   certain, std::max(settings.queue_slots, certain) - certain);
    if (!made) return std::unexpected(std::move(made.error()));
    queue = std::move(*made);
  } catch (const std::bad_alloc&) {
    return std::unexpected(system_failure(ENOMEM));
  }
  std::optional<VideoError> failure;
  std::thread encoding;
  try {
    encoding = std::thread([&] { encode_queued(*queue, encoder, failure); });
  } catch (const std::system_error& error) {
    return std::unexpected(system_failure(error.code().value()));
  }
  grab_on_time(*queue, grabber, clock, settings);
  encoding.join();
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace zarn::video
