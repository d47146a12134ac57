/*
 * Turns a finished screenshot into a shared link, or leaves the picture on the clipboard when no
 * link can be had. share_screenshot first keeps the local copy, then share_picture gets a token,
 * uploads and records the result. Each step that fails ends in clipboard_fallback, which sets the
 * notice and shows the main window. A problem with the local copy is told last, on top of that
 * notice.
 */
#include "capture/screenshot_share.h"

#include "account/session.h"
#include "capture/capture_upload.h"
#include "capture/outbox.h"
#include "capture/pictures_copy.h"
#include "core/main_window.h"
#include "core/view.h"
#include "image/png.h"

namespace zarn {

namespace {

void share_picture(App& app, const SharedFile& file, std::span<const std::uint8_t> png) {
  TokenAnswer answer = get_access_token(app);
  switch (answer.kind) {
    case TokenAnswer::Kind::SessionEnded:
      end_session(app);
      return clipboard_fallback(app, NoticeKind::Problem, session_ended_no_link, png);
    case TokenAnswer::Kind::Unreachable:
      return clipboard_fallback(app, NoticeKind::Problem, wait_in_outbox(app, file, unreachable_no_link), png);
    case TokenAnswer::Kind::SignedOut:
      return clipboard_fallback(app, NoticeKind::Info, sign_in_for_link, png);
    case TokenAnswer::Kind::Token:
      break;
  }
  // Set only once a token is held, and pushed before the upload so that the view can show it while
  // this thread waits.
  app.state.uploading = true;
  push_view(app);

  auto started = upload_capture(app, answer.text, file);
  if (!started) {
    if (started.error().is_session_invalid()) {
      end_session(app);
      return clipboard_fallback(app, NoticeKind::Problem, session_ended_no_link, png);
    }
    // Only an unreachable service leads to wait_in_outbox, whose result becomes the message; other
    // refusals end with the plain failure text.
    if (started.error().is_unreachable()) {
      return clipboard_fallback(app, NoticeKind::Problem, wait_in_outbox(app, file, upload_failed), png);
    }
    return clipboard_fallback(app, NoticeKind::Problem, upload_failed, png);
  }
  record_shared(app, *started, file, SharedTexts{link_copied, link_in_list});
}

}  // namespace

void share_screenshot(App& app, const platform::Capture& capture) {
  // Read once, so that the name of the local copy and the uploaded metadata carry the same time.
  const std::uint64_t taken_at = now_millis();
  const KeptCopy copy = keep_pictures_copy(app, capture.png, CaptureMedia::Picture, taken_at);
  const SharedFile file{
      .bytes = capture.png,
      .metadata = {.bytes = capture.png.size(), .width = capture.width, .height = capture.height, .taken_at = taken_at},
      .poster = {},
      .media = CaptureMedia::Picture,
      .local_file = copy.path};
  share_picture(app, file, capture.png);
  tell_copy_problem(app, copy);
}

void clipboard_fallback(App& app, NoticeKind kind, const std::string& message, std::span<const std::uint8_t> png) {
  bool on_clipboard = false;
  // The message promises a picture on the clipboard only if decoding and writing both succeeded;
  // otherwise it goes out unchanged.
  if (auto picture = image::decode_png_rgba(png); picture && app.services.clipboard != nullptr) {
    on_clipboard = app.services.clipboard->write_image(*picture).has_value();
  }
  set_notice(app.state, kind, on_clipboard ? message + picture_on_clipboard : message);
  show_main_window(app);
}

}  // namespace zarn
