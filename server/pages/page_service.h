// What a browser sees:
//   GET /s/{share}              share page; /s/{share}/image and /s/{share}/video the files
//   GET /dashboard              the signed-in account's captures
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
  void share_page(const HttpRequest& req, HttpResponse& res);
  void share_file(const HttpRequest& req, HttpResponse& res, CaptureKind kind);
  void dashboard(const HttpRequest& req, HttpResponse& res);
  void dashboard_sign_in(const HttpRequest& req, HttpResponse& res);
  void dashboard_sign_out(const HttpRequest& req, HttpResponse& res);
  void home(const HttpRequest& req, HttpResponse& res);
  std::optional<Capture> shared_capture(const std::string& share);

  const ServiceSettings& settings_;
  Database& db_;
  CaptureFiles& files_;
  IdentityService& identity_;
};

}  // namespace zarn::server
