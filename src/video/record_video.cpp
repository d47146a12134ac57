/*
 * Creates the temporary file of a recording and fills it with a fixed number of frames grabbed
 * from one area of the screen. A caller takes a path from temp_video_path first and passes it to
 * record_video_file, which opens the encoder, then the grabber, runs the frame loop and finishes
 * the encoder. A step that fails ends the work there and returns the user's sentence for it.
 */
#include "video/record_video.h"

#include <array>
#include <exception>
#include <random>

#include "video/frame_loop.h"
#include "video/recording_parameters.h"
#include "video/temp_video_name.h"
#include "video/video_messages.h"

namespace zarn::video {
namespace {

// The system's random source (the kernel's on Linux); it throws when there is none.
std::expected<std::array<std::uint8_t, 16>, std::string> random_bytes() {
  try {
    std::random_device source;
    std::array<std::uint8_t, 16> bytes{};
    // One 32-bit word fills four bytes, lowest byte first: 0x11223344 is stored as 44 33 22 11,
    // and four words fill the array.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
      const std::uint32_t word = source();
      for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    return bytes;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

bool recordable(const platform::VideoArea& area) {
  return area.width >= minimum_video_side && area.height >= minimum_video_side && area.width % 2 == 0 &&
         area.height % 2 == 0;
}

}  // namespace

std::expected<std::filesystem::path, std::string> temp_video_path(platform::VideoRecorder& recorder) {
  const auto bytes = random_bytes();
  if (!bytes) return std::unexpected(video_failed(bytes.error()));
  auto path = recorder.create_temp_file(temp_video_name(*bytes));
  if (!path) return std::unexpected(message_for(path.error()));
  return std::move(*path);
}

std::expected<void, std::string> record_video_file(platform::VideoRecorder& recorder, const std::filesystem::path& path,
                                                   const platform::VideoArea& area, PacingClock& clock,
                                                   const std::function<void()>& on_grabbing) {
  // Checked before anything is opened, so a refused size such as 17 x 40 leaves the file at the
  // path untouched.
  if (!recordable(area)) {
    return std::unexpected(video_failed("a video needs an even width and height of at least 16 pixels, not " +
                                        std::to_string(area.width) + " x " + std::to_string(area.height)));
  }
  const platform::VideoFormat format{
      .width = area.width,
      .height = area.height,
      .frames_per_second = video_frames_per_second,
      .max_bit_rate = bit_rate_ceiling(area.width, area.height),
  };
  // The encoder first: without one, nothing is grabbed.
  auto encoder = recorder.open_encoder(path, format);
  if (!encoder) return std::unexpected(message_for(encoder.error()));
  auto grabber = recorder.open_grabber(area);
  if (!grabber) return std::unexpected(message_for(grabber.error()));

  // The queue is sized by the bytes of one frame at 4 per pixel: 1920 x 1080 gives 8294400. The
  // sides are widened before multiplying, so the product is not limited to 32 bits.
  const FrameLoopSettings settings{
      .frame_count = video_frame_count,
      .frames_per_second = video_frames_per_second,
      .queue_slots = queue_slots_for(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 4),
  };
  // The default callback is empty, and calling an empty std::function throws.
  if (on_grabbing) on_grabbing();
  auto recorded = grab_and_encode(**grabber, **encoder, clock, settings);
  grabber->reset();  // the display connection and its shared memory go before the end of the encoding
  if (!recorded) return std::unexpected(message_for(recorded.error()));
  // Not reached after a failed loop, so the loop's own error is the one reported.
  if (auto finished = (*encoder)->finish(); !finished) return std::unexpected(message_for(finished.error()));
  return {};
}

}  // namespace zarn::video
