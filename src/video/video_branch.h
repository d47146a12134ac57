#pragma once
#include "capture/capture_flows.h"
#include "core/app.h"
#include "platform/shell.h"
#include "platform/video_recorder.h"

namespace zarn::video {

inline constexpr const char* recording_window_label = "recording";

// The indicator beside the area, at a place in logical pixels.
platform::WindowOptions indicator_window_options(int x, int y);

// The video kind: an area from the selection window, its poster, seven seconds
// recorded with the indicator beside it, and the file shared with a link.
platform::CaptureOutcome record_and_share(App& app, platform::VideoRecorder& recorder);

void add_video_branch(CaptureFlows& flows, App& app, platform::VideoRecorder& recorder);

}  // namespace zarn::video
