/*
 * Runs one capture at a time, whatever triggered it. start claims the shared capturing flag and
 * passes the work to a detached thread, where run gets the program's own windows out of the way,
 * waits out a countdown, calls the kind's branch and handles the outcome before giving the flag
 * back. A request that finds the flag taken starts nothing: it repeats the permission notice,
 * cancels the countdown or brings the editor forward.
 */
#include "capture/capture_flows.h"

#include <chrono>
#include <thread>

#include "capture/capture_notification.h"
#include "capture/screenshot_share.h"
#include "core/main_window.h"
#include "core/thread_start.h"
#include "core/view.h"

namespace zarn {

namespace {

using namespace std::chrono_literals;
using platform::CaptureOutcome;

std::size_t index_of(CaptureKind kind) { return static_cast<std::size_t>(kind); }

// The answer of a kind whose branch this build does not have.
const char* missing_branch_text(CaptureKind kind) {
  switch (kind) {
    case CaptureKind::Video:
      return "Recording a video is not available in this version yet.";
    case CaptureKind::Annotate:
      return "Annotating a capture is not available in this version yet.";
    case CaptureKind::Text:
      return "Copying text is not available in this version yet.";
    case CaptureKind::Area:
    case CaptureKind::Full:
      break;
  }
  return "Capturing is not available in this version yet.";
}

void prepare(App& app, CaptureTrigger trigger) {
  switch (trigger) {
    case CaptureTrigger::Shortcut:
      return;
    case CaptureTrigger::Tray:
      // Lets the tray menu vanish from the screen before it is grabbed.
      std::this_thread::sleep_for(250ms);
      return;
    case CaptureTrigger::Window:
      if (app.services.windows != nullptr && app.services.windows->exists(main_window_label)) {
        app.services.windows->hide(main_window_label);
      }
      // Gives the hidden window time to leave the screen; the wait holds even where there was none
      // to hide.
      std::this_thread::sleep_for(400ms);
      return;
  }
}

// In the main window where it shows, and otherwise as a notification, since
// the user has a question of the desktop's to answer meanwhile.
void tell(App& app, const char* text) {
  set_notice(app.state, NoticeKind::Info, text);
  push_view(app);
  notify_unseen_notice(app, {});
}

void handle_outcome(App& app, const CaptureOutcome& outcome, CaptureTrigger trigger) {
  if (outcome.is_cancelled()) {
    // Only the Window trigger hid the main window, so only then is it brought back.
    if (trigger == CaptureTrigger::Window) show_main_window(app);
  } else if (outcome.is_failed()) {
    set_notice(app.state, NoticeKind::Problem, outcome.message);
    show_main_window(app);
  } else if (outcome.is_captured()) {
    share_screenshot(app, outcome.capture);
  }
}

}  // namespace

void CaptureFlows::follow_permission_questions() {
  if (app_.services.screen == nullptr) return;
  // The flag set here makes start repeat the question's notice; run clears it once the branch has
  // returned.
  app_.services.screen->set_permission_question_handler([this] {
    app_.state.waiting_for_permission = true;
    tell(app_, desktop_asks_permission);
  });
}

void CaptureFlows::add_branch(CaptureKind kind, CaptureBranch branch) { branches_[index_of(kind)] = std::move(branch); }

void CaptureFlows::start(CaptureKind kind, CaptureTrigger trigger, std::chrono::seconds delay) {
  // exchange reads and sets in one step, so two requests at the same moment cannot both begin.
  if (app_.state.capturing.exchange(true)) {
    if (app_.state.waiting_for_permission) {
      tell(app_, capture_waits_for_permission);
      return;
    }
    // The cancelling request is used up: asking for --full during a countdown ends it and captures
    // nothing.
    if (countdown_.cancel()) return;
    // One capture at a time; while the editor holds one, it comes to the
    // front, so that the user sees why nothing else starts.
    if (app_.services.windows != nullptr && app_.services.windows->exists(editor_window_label)) {
      app_.services.windows->focus(editor_window_label);
    }
    return;
  }
  clear_notice(app_.state);
  // Armed before the thread exists, so a cancel during the wait in prepare counts as well: the
  // countdown then ends at once. Arming later could wipe out such a cancel.
  if (delay.count() > 0) countdown_.arm();
  if (start_detached([this, kind, trigger, delay] { run(kind, trigger, delay); }) == ThreadStart::Started) return;
  // run will not happen, so its clean-up is done here. A countdown left armed would swallow a
  // request made during a later capture without delay.
  countdown_.cancel();
  app_.state.capturing = false;
  set_notice(app_.state, NoticeKind::Problem, capture_not_started);
  show_main_window(app_);
  push_view(app_);
}

void CaptureFlows::run(CaptureKind kind, CaptureTrigger trigger, std::chrono::seconds delay) {
  prepare(app_, trigger);
  const bool counted_out = delay.count() <= 0 || countdown_.run(app_, delay) == CountdownEnd::Elapsed;
  // A cancelled countdown takes the same path as a cancelled capture, so the clean-up below serves
  // both.
  const CaptureOutcome outcome = counted_out ? take(kind) : CaptureOutcome::cancelled();
  app_.state.waiting_for_permission = false;
  handle_outcome(app_, outcome, trigger);
  app_.state.uploading = false;
  // Released only after the outcome is handled, and before push_view, so that the view is pushed
  // with the capture ended.
  app_.state.capturing = false;
  notify_unseen_notice(app_, outcome.capture.png);
  push_view(app_);
}

CaptureOutcome CaptureFlows::take(CaptureKind kind) const {
  const CaptureBranch& branch = branches_[index_of(kind)];
  if (!branch) return CaptureOutcome::failed(missing_branch_text(kind));
  return branch();
}

}  // namespace zarn
