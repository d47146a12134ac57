#pragma once
#include <memory>

#include "platform/video_recorder.h"

namespace zarn::linux_video {

// The recorder of an X11 desktop: frames through XShm and XFixes on a
// connection of the grabber's own, H.264 in MP4 through FFmpeg and libx264,
// the temporary file in $TMPDIR or /tmp.
std::unique_ptr<platform::VideoRecorder> make_video_recorder();

}  // namespace zarn::linux_video
