#pragma once
#include <string>

#include "platform/video_recorder.h"

namespace zarn::video {

inline constexpr const char* no_video_encoder = "This system has no H.264 video encoder, so videos cannot be recorded.";
inline constexpr const char* recording_unreadable = "The recording could not be read.";

// "Could not make the video (" + the system's own text + ")."
std::string video_failed(const std::string& detail);

// The user's sentence for a failure of the recorder.
std::string message_for(const platform::VideoError& error);

}  // namespace zarn::video
