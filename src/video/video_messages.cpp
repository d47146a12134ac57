/*
 * Turns recorder failures into sentences for the user: a missing encoder has its own text, other
 * kinds wrap their detail.
 */
#include "video/video_messages.h"

namespace zarn::video {

std::string video_failed(const std::string& detail) { return "Could not make the video (" + detail + ")."; }

std::string message_for(const platform::VideoError& error) {
  if (error.kind == platform::VideoError::Kind::NoEncoder) return no_video_encoder;
  return video_failed(error.detail);
}

}  // namespace zarn::video
