/*
 * Takes an area capture through the editor window and turns the user's answer into a capture
 * outcome. annotate_picture parks the captured PNG and a promise in one mutex-guarded slot of the
 * app state, opens the editor and blocks on the matching future. The editor's commands read the
 * picture from that slot and answer through finish_annotation, which fulfils the promise. The slot
 * has to be filled before the window is created, or the page could ask for its picture too early.
 */
#include "annotate/editor_session.h"

#include <future>
#include <utility>

#include "annotate/png_header.h"
#include "capture/screenshot_branches.h"

namespace zarn {

namespace {

using platform::CaptureOutcome;

void drop_pending(AppState& state) {
  std::lock_guard lock(state.pending_annotation_mutex);
  state.pending_annotation.reset();
}

// None for a cancel, and when the session was dropped without an answer.
AnnotationResult wait_for(std::future<AnnotationResult>& receiver) {
  // Destroying an unfulfilled promise makes get() throw a broken-promise future_error, so emptying
  // the slot also ends this wait.
  try {
    return receiver.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

CaptureOutcome edited_picture(std::vector<std::uint8_t> bytes) {
  // The size is taken before the bytes are moved into the capture.
  const auto size = annotated_png_size(bytes);
  if (!size) return CaptureOutcome::failed(annotated_unreadable);
  return CaptureOutcome::captured(platform::Capture{std::move(bytes), size->width, size->height});
}

}  // namespace

platform::WindowOptions editor_window_options() {
  platform::WindowOptions window;
  window.label = editor_window_label;
  window.page = "editor.html";
  window.title = "Annotate – Screen ZARN";
  window.width = 1100;
  window.height = 760;
  window.min_width = 640;
  window.min_height = 420;
  window.centered = true;
  window.focused = true;
  return window;
}

CaptureOutcome annotate_picture(App& app) {
  if (app.services.screen == nullptr || app.services.windows == nullptr) {
    return CaptureOutcome::failed("Could not open the editor: there is no display.");
  }
  CaptureOutcome area = capture_area_picture(*app.services.screen);
  if (!area.is_captured()) return area;

  std::promise<AnnotationResult> sender;
  std::future<AnnotationResult> receiver = sender.get_future();
  {
    std::lock_guard lock(app.state.pending_annotation_mutex);
    app.state.pending_annotation.reset();
    app.state.pending_annotation.emplace(PendingAnnotation{std::move(sender), std::move(area.capture.png)});
  }
  platform::Windows& windows = *app.services.windows;
  if (windows.exists(editor_window_label)) windows.close(editor_window_label);
  if (auto created = windows.create(editor_window_options()); !created) {
    // With no window to answer, the slot must not go on offering this picture.
    drop_pending(app.state);
    return CaptureOutcome::failed("Could not open the editor: " + created.error());
  }
  windows.focus(editor_window_label);

  // Wait without the slot's mutex: the editor's commands need it to fetch the picture and to
  // answer.
  AnnotationResult result = wait_for(receiver);
  drop_pending(app.state);
  windows.close(editor_window_label);
  if (!result) return CaptureOutcome::cancelled();
  return edited_picture(std::move(*result));
}

void finish_annotation(AppState& state, AnnotationResult result) {
  std::optional<PendingAnnotation> taken;
  {
    // Swapping under the lock lets one caller take the promise; a second set_value on it would
    // throw. It is fulfilled after unlocking, so the woken thread can lock the mutex in
    // drop_pending at once.
    std::lock_guard lock(state.pending_annotation_mutex);
    taken.swap(state.pending_annotation);
  }
  if (taken) taken->sender.set_value(std::move(result));
}

void add_annotate_branch(CaptureFlows& flows, App& app) {
  flows.add_branch(CaptureKind::Annotate, [&app] { return annotate_picture(app); });
}

void register_editor_commands(CommandTable& table, App& app) {
  table.add("editor_picture", CommandThread::EventLoop, [&app](const Args&) -> CommandResult {
    std::lock_guard lock(app.state.pending_annotation_mutex);
    if (!app.state.pending_annotation) return std::unexpected(std::string(nothing_to_annotate));
    return Bytes{app.state.pending_annotation->picture};
  });
  table.add("editor_done", CommandThread::EventLoop, [&app](const Args& args) -> CommandResult {
    const Bytes* body = args.raw();
    // The session stays pending here, so the editor can still send the picture again or cancel.
    if (body == nullptr) return std::unexpected(std::string(picture_not_arrived));
    finish_annotation(app.state, body->data);
    return null_result();
  });
  table.add("editor_cancelled", CommandThread::EventLoop, [&app](const Args&) {
    finish_annotation(app.state, std::nullopt);
    return null_result();
  });
}

}  // namespace zarn
