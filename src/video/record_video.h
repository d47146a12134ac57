#pragma once
#include <expected>
#include <filesystem>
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
std::expected<void, std::string> record_video_file(platform::VideoRecorder& recorder,
                                                   const std::filesystem::path& path,
                                                   const platform::VideoArea& area,
                                                   PacingClock& clock = steady_pacing_clock());

}  // namespace zarn::video
