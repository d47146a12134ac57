#pragma once
// Copying the text of an area: the area is chosen as for a screenshot, read by
// the text recognition engine on the capture thread, and its text put on the
// clipboard. Nothing is uploaded.
#include "capture/capture_flows.h"
#include "image/text_reader.h"
#include "platform/screen.h"

namespace zarn {

inline constexpr const char* text_copied = "Text copied.";
inline constexpr const char* no_text_found = "No text was found in that area.";

// Selects an area, reads it and copies its text; the notice says how it went.
platform::CaptureOutcome copy_text_from_area(App& app, platform::Screen& screen, image::TextReader& reader);

// The text kind, with an engine that lives as long as the flows.
void add_text_branch(CaptureFlows& flows, App& app);

}  // namespace zarn
