#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/video_recorder.h"
#include "video/pacing_clock.h"

namespace zarn::video {

// Makes a new private file "screen-zarn-<random UUID>.mp4" in the temporary
// folder for one recording. The caller deletes it when done with it.
std::expected<std::filesystem::path, std::string> temp_video_path(platform::VideoRecorder& recorder);

// Records 7 seconds of the area (physical pixels; even width and height of at
// least 16) into the file at `path`: 105 frames at 15 per second with the
// pointer drawn in, H.264 in MP4, the file lasting exactly 7 seconds whatever
// the grab times were. Blocks for about 7 seconds plus the end of the encoding.
// The message is the user's sentence. The file is left as it is on failure.
// `on_grabbing` runs once the grabber is open, just before the first frame:
// a desktop that asks which monitor to share has been answered by then, and
// the seven seconds start.
std::expected<void, std::string> record_video_file(platform::VideoRecorder& recorder, const std::filesystem::path& path,
                                                   const platform::VideoArea& area,
                                                   PacingClock& clock = steady_pacing_clock(),
                                                   const std::function<void()>& on_grabbing = {});

}  // namespace zarn::video
