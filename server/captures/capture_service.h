// The capture API and the watermark records (Authorization: Bearer on every
// request):
//   POST /v1/captures, PUT and DELETE /v1/captures/{id}, GET and PUT /v1/watermark
#pragma once

#include <cstdint>
#include <optional>

#include "base/service_settings.h"
#include "files/capture_files.h"
#include "http/http_message.h"
#include "http/router.h"
#include "records/storage.h"

namespace zarn::server {

class CaptureService {
 public:
  // `settings` outlives the service.
  CaptureService(const ServiceSettings& settings, Database& db, CaptureFiles& files);

  void install(Router& router);
  // Drops the captures whose upload lifetime has passed unconfirmed, with
  // their files; run on the sweeper's timer (base/sweeper.h).
  void sweep_expired_uploads(std::int64_t now);

  // Deletes the files of the captures expired at `now` (they are served
  // nowhere from their expiry on, sweep or no sweep).
  void sweep_expired_captures(std::int64_t now);

 private:
  std::optional<std::int64_t> authenticate(const HttpRequest& req, HttpResponse& res);
  // Whether an expired capture, which is served nowhere but waits for the
  // sweeper, is still found.
  enum class ExpiredCaptures { Gone, Withdrawable };
  std::optional<Capture> own_capture(const HttpRequest& req, std::int64_t account, ExpiredCaptures expired_ones);
  void start_capture(const HttpRequest& req, HttpResponse& res);
  void confirm_capture(const HttpRequest& req, HttpResponse& res);
  void delete_capture(const HttpRequest& req, HttpResponse& res);
  void get_watermark(const HttpRequest& req, HttpResponse& res);
  void put_watermark(const HttpRequest& req, HttpResponse& res);
  void make_thumbnail_of(const Capture& capture);
  // Answers a start refused by the account's quota.
  void refuse_start(CaptureAdmission admission, const Capture& capture, HttpResponse& res) const;

  const ServiceSettings& settings_;
  Database& db_;
  CaptureFiles& files_;
};

}  // namespace zarn::server
