/*
 * Joins the modules during setup: capture kinds get their branches, the table gets its commands,
 * and shortcuts and tray items lead to CaptureFlows::start with their trigger. setup calls
 * add_capture_branches, register_commands and finish_setup in that order.
 */
#include "app/wiring.h"

#include "account/account_commands.h"
#include "account/session_check.h"
#include "annotate/editor_session.h"
#include "capture/capture_commands.h"
#include "capture/kept_capture_commands.h"
#include "capture/remove_capture.h"
#include "capture/screenshot_branches.h"
#include "capture/text_branch.h"
#include "core/core_commands.h"
#include "core/shortcut_registration.h"
#include "platform/folders.h"
#include "video/video_branch.h"
#include "watermark/watermark_commands.h"

namespace zarn::app {

namespace {

// Holds only while each Action has the same number as its CaptureKind; reordering either enum
// would start the wrong capture.
CaptureKind kind_of(Action action) { return static_cast<CaptureKind>(index_of(action)); }

// The handler keeps a reference, so flows must outlive every registration made with it.
ShortcutPressed capture_on_press(CaptureFlows& flows) {
  return [&flows](Action action) { flows.start(kind_of(action), CaptureTrigger::Shortcut); };
}

}  // namespace

void add_capture_branches(CaptureFlows& flows, App& app) {
  // Without the service no branch is added, and CaptureFlows::take answers such a kind with a
  // failure text.
  if (app.services.screen != nullptr) add_screenshot_branches(flows, *app.services.screen);
  flows.follow_permission_questions();
  add_annotate_branch(flows, app);
  add_text_branch(flows, app);
  if (app.services.video_recorder != nullptr) video::add_video_branch(flows, app, *app.services.video_recorder);
}

void register_commands(CommandTable& table, App& app, CaptureFlows& flows) {
  register_core_commands(table, app);
  register_capture_commands(table, flows);
  register_remove_command(table, app);
  register_kept_capture_commands(table, app);
  // The same handler as in finish_setup, so that shortcuts registered either way start captures
  // alike.
  register_shortcut_commands(table, app, capture_on_press(flows));
  register_account_commands(table, app);
  register_editor_commands(table, app);
  watermark::register_watermark_commands(table, app, platform::data_folder);
}

void finish_setup(App& app, CaptureFlows& flows) {
  register_shortcuts(app, capture_on_press(flows));
  follow_key_bindings(app, capture_on_press(flows));
  start_session_check(app);
}

void on_capture_item(CaptureFlows& flows, Action action) { flows.start(kind_of(action), CaptureTrigger::Tray); }

}  // namespace zarn::app
