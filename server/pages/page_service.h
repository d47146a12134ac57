// What a browser, a chat app's preview or a forum's picture tag sees:
//   GET /s/{share}              share page (with its preview metadata)
//   GET /s/{share}.png, .mp4    the file itself, kept by caches for a day
//   GET /s/{share}/image, /video, /thumbnail.png   the page's own files
//   GET /oembed?url=…           oEmbed of a share link
//   GET /dashboard              the signed-in account's captures, and its forms
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/service_settings.h"
#include "files/capture_files.h"
#include "http/http_message.h"
#include "http/router.h"
#include "identity/identity_service.h"
#include "records/storage.h"

namespace zarn::server {

class PageService {
 public:
  // `settings` and `identity` outlive the service.
  PageService(const ServiceSettings& settings, Database& db, CaptureFiles& files, IdentityService& identity);

  void install(Router& router);

 private:
  void share_address(const HttpRequest& req, HttpResponse& res);
  void share_page(const Capture& capture, HttpResponse& res);
  void direct_file(const HttpRequest& req, const Capture& capture, FileRole role, HttpResponse& res);
  void share_file(const HttpRequest& req, HttpResponse& res, CaptureKind kind);
  void share_thumbnail(const HttpRequest& req, HttpResponse& res);
  void oembed(const HttpRequest& req, HttpResponse& res);
  void dashboard(const HttpRequest& req, HttpResponse& res);
  void dashboard_sign_in(const HttpRequest& req, HttpResponse& res);
  void dashboard_sign_out(const HttpRequest& req, HttpResponse& res);
  void dashboard_captures(const HttpRequest& req, HttpResponse& res);
  void dashboard_settings(const HttpRequest& req, HttpResponse& res);
  void dashboard_archive(const HttpRequest& req, HttpResponse& res);
  void dashboard_delete_account(const HttpRequest& req, HttpResponse& res);
  void home(const HttpRequest& req, HttpResponse& res);
  std::optional<Capture> shared_capture(const std::string& share);
  // The signed-in account of a dashboard form that passes its checks; when
  // none, the refusal is answered.
  std::optional<Account> form_account(const HttpRequest& req, HttpResponse& res);

  const ServiceSettings& settings_;
  Database& db_;
  CaptureFiles& files_;
  IdentityService& identity_;
};

}  // namespace zarn::server
