/*
 * Shares a finished recording through the user's account and tells the user how it went. A copy is
 * kept on this computer first, then an access token is fetched and the file is uploaded with its
 * poster. An unreachable service hands the video to the outbox, an ended session ends here too,
 * and other failures only leave a notice. Problems with the local copy are told last, whichever
 * way the upload went.
 */
#include "video/video_share.h"

#include "account/session.h"
#include "capture/capture_upload.h"
#include "capture/outbox.h"
#include "capture/pictures_copy.h"
#include "core/main_window.h"
#include "core/notice.h"
#include "core/store.h"
#include "core/view.h"

namespace zarn::video {

namespace {

constexpr const char* session_ended_no_video =
    "Your session ended, so the video was not shared. Sign in and record again.";
constexpr const char* unreachable_no_video = "Could not reach ZARN, so the video was not shared.";
constexpr const char* sign_in_for_video = "Sign in first. Videos are shared with a link, so they need an account.";
constexpr const char* video_upload_failed = "Could not upload the video.";
constexpr SharedTexts video_shared{"Link copied. Paste it anywhere to share the video.",
                                   "The video is online. Copy its link from the list below."};

// The notice is set before the window is shown, so it is already in the state by then.
void not_shared(App& app, NoticeKind kind, const std::string& text) {
  set_notice(app.state, kind, text);
  show_main_window(app);
}

}  // namespace

namespace {

void share_file(App& app, const SharedFile& shared) {
  TokenAnswer answer = get_access_token(app);
  switch (answer.kind) {
    case TokenAnswer::Kind::SessionEnded:
      end_session(app);
      return not_shared(app, NoticeKind::Problem, session_ended_no_video);
    case TokenAnswer::Kind::Unreachable:
      // What wait_in_outbox returns becomes the notice; the sentence passed in is its input, not
      // necessarily what the user reads.
      return not_shared(app, NoticeKind::Problem, wait_in_outbox(app, shared, unreachable_no_video));
    case TokenAnswer::Kind::SignedOut:
      return not_shared(app, NoticeKind::Info, sign_in_for_video);
    case TokenAnswer::Kind::Token:
      break;
  }
  app.state.uploading = true;
  // Pushed before the upload, since nothing more happens here until upload_capture returns.
  push_view(app);

  auto started = upload_capture(app, answer.text, shared);
  if (!started) {
    // A token obtained a moment ago can still be refused by the upload, so the session is checked
    // for here a second time.
    if (started.error().is_session_invalid()) {
      end_session(app);
      return not_shared(app, NoticeKind::Problem, session_ended_no_video);
    }
    if (started.error().is_unreachable()) {
      return not_shared(app, NoticeKind::Problem, wait_in_outbox(app, shared, video_upload_failed));
    }
    return not_shared(app, NoticeKind::Problem, video_upload_failed);
  }
  record_shared(app, *started, shared, video_shared);
}

}  // namespace

void share_video(App& app, std::span<const std::uint8_t> file, const Mp4Facts& facts, const platform::Capture& poster) {
  // Read once, so the local copy and the uploaded metadata carry the same time.
  const std::uint64_t taken_at = now_millis();
  // The copy comes before the upload because its path goes into the shared record.
  const KeptCopy copy = keep_pictures_copy(app, file, CaptureMedia::Video, taken_at);
  const SharedFile shared{.bytes = file,
                          .metadata = {.bytes = file.size(),
                                       .width = facts.width,
                                       .height = facts.height,
                                       .taken_at = taken_at,
                                       .duration_ms = facts.duration_ms},
                          .poster = poster.png,
                          .media = CaptureMedia::Video,
                          .local_file = copy.path};
  // The early returns of share_file leave only that function, so the copy's problem below is still
  // told after a failed upload.
  share_file(app, shared);
  tell_copy_problem(app, copy);
}

}  // namespace zarn::video
