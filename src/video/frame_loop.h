#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>

#include "platform/video_recorder.h"
#include "video/pacing_clock.h"

namespace zarn::video {

struct FrameLoopSettings {
  std::int64_t frame_count = 0;
  std::int32_t frames_per_second = 0;
  std::size_t queue_slots = 0;  // frame buffers going round; at least 2
};

// The frame buffers for a frame of this size: as many as fit in 64 MiB, at
// least 3 (one being grabbed, one being encoded, one waiting) and at most 8.
// Beyond two they are spares, used only when the encoder falls behind.
std::size_t queue_slots_for(std::size_t frame_bytes);

// Grabs the frames on the calling thread, each at its due time after one start
// instant, or at once when it is late, never skipping one, and encodes them
// on a thread of its own, so that a slow frame of the encoder does not make a
// grab late while buffers are free. The grabber makes the buffers before the
// first frame. Stops at the encoder's first failure. The encoder is not
// finished here.
std::expected<void, platform::VideoError> grab_and_encode(platform::FrameGrabber& grabber,
                                                          platform::VideoEncoder& encoder, PacingClock& clock,
                                                          const FrameLoopSettings& settings);

}  // namespace zarn::video
