#pragma once
#include "capture/capture_flows.h"
#include "core/command_table.h"

namespace zarn {

// capture_area, capture_full, record_video, capture_and_annotate and
// copy_text: the main window's capture buttons.
void register_capture_commands(CommandTable& table, CaptureFlows& flows);

}  // namespace zarn
