#pragma once
// Grabs an area of a Wayland session through the desktop portal's screen
// cast, for compositors that let no client copy their outputs (GNOME, KDE).
// The area is in pixels of the layout at its largest scale, as the Wayland
// selection hands it out.
#include <expected>
#include <memory>
#include <vector>

#include "cast_frames.h"
#include "platform/video_recorder.h"
#include "screen/wayland/output_grab.h"
#include "screencast_session.h"

namespace zarn::linux_video {

std::expected<std::unique_ptr<platform::FrameGrabber>, platform::VideoError> open_screencast_frame_grabber(
    const platform::VideoArea& area);

// Where each stream's monitor lies: where the desktop says, else on the
// first output not yet taken of the stream's size, else of any size.
std::vector<CastPlace> place_streams(const std::vector<CastStream>& streams,
                                     const std::vector<platform::wayland::OutputShape>& outputs);

}  // namespace zarn::linux_video
