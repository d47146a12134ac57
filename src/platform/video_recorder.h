#pragma once
// Recording a screen area to an H.264 MP4 file: a grabber that copies the area
// with the pointer drawn in, an encoder that turns numbered frames into the
// file, and the private temporary file the recording goes to. How many frames,
// how fast and at what bit rate is decided by the caller (src/video).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zarn::platform {

// A screen area in physical pixels; x and y may be negative on a desktop with
// a monitor left of or above the primary one.
struct VideoArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const VideoArea&, const VideoArea&) = default;
};

// Why a back end could not go on. The caller turns it into the user's sentence.
struct VideoError {
  enum class Kind {
    NoEncoder,  // the system has no H.264 encoder at all
    Failed,     // anything else; `detail` is the system's or the library's own text
  };
  Kind kind = Kind::Failed;
  std::string detail;
};

// Frames everywhere in this interface are width * height * 4 bytes: blue,
// green, red and an unused byte per pixel, rows top to bottom without padding.

// The memory one frame is grabbed into. The grabber makes it, so that it can
// be memory the display server writes into directly; it must go before the
// grabber that made it.
class FrameBuffer {
 public:
  virtual ~FrameBuffer() = default;
  virtual std::span<std::uint8_t> pixels() = 0;
};

// Whether a buffer will surely be used: then its memory is set up whole at
// once, which costs less than a page fault per page later; a spare, which may
// never be used, gets its memory page by page when it is first written.
enum class BufferUse { Certain, Spare };

class FrameGrabber {
 public:
  virtual ~FrameGrabber() = default;
  // A buffer for grab(). The caller makes all it needs before the first grab.
  virtual std::expected<std::unique_ptr<FrameBuffer>, VideoError> make_buffer(BufferUse use) = 0;
  // Fills `buffer`, made by this grabber, with the area as the screen shows it
  // now, the pointer drawn in while it is shown. A read that the display
  // refuses repeats the previous frame (black before the first), so the call
  // never fails; parts of the area beyond the screen stay black.
  virtual void grab(FrameBuffer& buffer) = 0;
};

struct VideoFormat {
  std::int32_t width = 0;   // even, at least 16
  std::int32_t height = 0;  // even, at least 16
  std::int32_t frames_per_second = 0;
  // Bits per second that the encoder never goes above; below it the encoder
  // spends only what the picture needs.
  std::int64_t max_bit_rate = 0;
};

// Not thread-safe: one thread at a time, which may change between calls.
class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // Frame `index` is shown from index / frames_per_second seconds on, for one
  // frame period, whatever the time it was grabbed. Indices start at 0 and
  // grow by 1.
  virtual std::expected<void, VideoError> add_frame(std::span<const std::uint8_t> frame,
                                                    std::int64_t index) = 0;
  // Writes out what the encoder still holds and the file's index; the file is
  // complete once this succeeds. Nothing may be added afterwards.
  virtual std::expected<void, VideoError> finish() = 0;
};

class VideoRecorder {
 public:
  virtual ~VideoRecorder() = default;
  virtual std::expected<std::unique_ptr<FrameGrabber>, VideoError> open_grabber(const VideoArea& area) = 0;
  // Writes to `path`, which exists already (see create_temp_file) or is made.
  // Fails with Kind::NoEncoder before anything is written when there is no
  // H.264 encoder.
  virtual std::expected<std::unique_ptr<VideoEncoder>, VideoError> open_encoder(
      const std::filesystem::path& path, const VideoFormat& format) = 0;
  // Creates the empty file `name` in the temporary folder, readable and
  // writable by this user only, and refuses a name that exists already (also
  // as a link), so that no one else can prepare or read it.
  virtual std::expected<std::filesystem::path, VideoError> create_temp_file(std::string_view name) = 0;
};

}  // namespace zarn::platform
