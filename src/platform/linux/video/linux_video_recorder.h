#pragma once
#include <memory>

#include "platform/video_recorder.h"

namespace zarn::linux_video {

enum class FrameSource { X11, Wayland };

// The recorder of a desktop: frames through XShm and XFixes on X11, through
// screencopy on Wayland, each on a connection of the grabber's own; H.264 in
// MP4 through FFmpeg and libx264; the temporary file in $TMPDIR or /tmp.
std::unique_ptr<platform::VideoRecorder> make_video_recorder(FrameSource source = FrameSource::X11);

}  // namespace zarn::linux_video
