#pragma once
#include "capture/capture_flows.h"
#include "core/app.h"
#include "core/command_table.h"
#include "core/window_labels.h"
#include "platform/shell.h"

namespace zarn {

inline constexpr const char* nothing_to_annotate = "There is no capture to annotate.";
inline constexpr const char* picture_not_arrived = "The picture did not arrive.";
inline constexpr const char* annotated_unreadable = "The annotated picture could not be read.";

platform::WindowOptions editor_window_options();

// The annotate kind: the area as for a screenshot, then the editor window,
// and the picture that comes back from it. Blocks the capture thread while the
// user edits.
platform::CaptureOutcome annotate_picture(App& app);

// Hands the edited picture, or none for a cancel, to the waiting capture
// thread. Only the first call of a session reaches it; later ones find the
// session gone and change nothing.
void finish_annotation(AppState& state, AnnotationResult result);

void add_annotate_branch(CaptureFlows& flows, App& app);

// editor_picture, editor_done and editor_cancelled; the stamp the editor asks for is the watermark's.
void register_editor_commands(CommandTable& table, App& app);

}  // namespace zarn
