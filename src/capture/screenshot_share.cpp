#include "capture/screenshot_share.h"

#include <iostream>

#include "account/session.h"
#include "cloud/service_client.h"
#include "core/main_window.h"
#include "core/view.h"
#include "image/png.h"

namespace zarn {

namespace {

cloud::ServiceConfig service_of(const App& app) {
  cloud::ServiceConfig service;
  service.base_url = app.config.service_url;
  return service;
}

// Announce, send and confirm; a started capture whose file never arrived is withdrawn.
std::expected<cloud::Started, cloud::ServiceError> upload(const App& app, const std::string& token,
                                                          const platform::Capture& capture, std::uint64_t taken_at) {
  const auto service = service_of(app);
  cloud::Metadata metadata{.bytes = capture.png.size(), .width = capture.width, .height = capture.height,
                           .taken_at = taken_at};
  auto started = cloud::start_upload(service, token, metadata);
  if (!started) return std::unexpected(started.error());
  if (auto sent = cloud::send_upload(service, started->upload, capture.png); !sent) {
    (void)cloud::delete_capture(service, token, started->id);
    return std::unexpected(sent.error());
  }
  if (auto confirmed = cloud::confirm_upload(service, token, started->id); !confirmed) {
    return std::unexpected(confirmed.error());
  }
  return started;
}

void record_success(App& app, const cloud::Started& started, const platform::Capture& capture, std::uint64_t taken_at) {
  bool copied = app.services.clipboard != nullptr && app.services.clipboard->write_text(started.url).has_value();
  bool open_after = false;
  {
    std::lock_guard lock(app.state.store_mutex);
    add_entry(app.state.store, started.id, started.url, started.image_url, capture.width, capture.height, taken_at, CaptureMedia::Picture);
    if (auto saved = save_store(app.state.store); !saved) {
      std::cerr << "could not save the list of captures: " << saved.error() << std::endl;
    }
    open_after = app.state.store.open_after;
  }
  set_notice(app.state, NoticeKind::Info, copied ? link_copied : link_in_list);
  if (open_after && app.services.opener != nullptr) (void)app.services.opener->open(started.url);
}

}  // namespace

void share_screenshot(App& app, const platform::Capture& capture) {
  const std::uint64_t taken_at = now_millis();
  TokenAnswer answer = get_access_token(app);
  switch (answer.kind) {
    case TokenAnswer::Kind::SessionEnded:
      end_session(app);
      return clipboard_fallback(app, NoticeKind::Problem, session_ended_no_link, capture.png);
    case TokenAnswer::Kind::Unreachable:
      return clipboard_fallback(app, NoticeKind::Problem, unreachable_no_link, capture.png);
    case TokenAnswer::Kind::SignedOut:
      return clipboard_fallback(app, NoticeKind::Info, sign_in_for_link, capture.png);
    case TokenAnswer::Kind::Token:
      break;
  }
  app.state.uploading = true;
  push_view(app);

  auto started = upload(app, answer.text, capture, taken_at);
  if (!started) {
    if (started.error().is_session_invalid()) {
      end_session(app);
      return clipboard_fallback(app, NoticeKind::Problem, session_ended_no_link, capture.png);
    }
    return clipboard_fallback(app, NoticeKind::Problem, upload_failed, capture.png);
  }
  record_success(app, *started, capture, taken_at);
}

void clipboard_fallback(App& app, NoticeKind kind, const std::string& message, std::span<const std::uint8_t> png) {
  bool on_clipboard = false;
  if (auto picture = image::decode_png_rgba(png); picture && app.services.clipboard != nullptr) {
    on_clipboard = app.services.clipboard->write_image(*picture).has_value();
  }
  set_notice(app.state, kind, on_clipboard ? message + picture_on_clipboard : message);
  show_main_window(app);
}

}  // namespace zarn
