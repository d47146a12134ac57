#pragma once
#include "capture/capture_flows.h"
#include "platform/screen.h"

namespace zarn {

// The area the user drags in the selection window, cropped to a PNG.
platform::CaptureOutcome capture_area_picture(platform::Screen& screen);
// The whole monitor under the pointer as a PNG; never cancelled.
platform::CaptureOutcome grab_full_screen(platform::Screen& screen);

// The area and whole-screen kinds.
void add_screenshot_branches(CaptureFlows& flows, platform::Screen& screen);

}  // namespace zarn
