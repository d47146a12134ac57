#pragma once
// Grabs an area of a Wayland session's layout through screencopy, with the
// pointer drawn in by the compositor. The area is in pixels of the layout at
// its largest scale, as the Wayland selection hands it out.
#include <expected>
#include <memory>

#include "platform/video_recorder.h"

namespace zarn::linux_video {

std::expected<std::unique_ptr<platform::FrameGrabber>, platform::VideoError> open_wayland_frame_grabber(
    const platform::VideoArea& area);

}  // namespace zarn::linux_video
