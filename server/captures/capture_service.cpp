#include "captures/capture_service.h"

#include <cstdio>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/identifiers.h"
#include "captures/capture_withdrawal.h"
#include "captures/request_bodies.h"
#include "files/file_signature.h"
#include "files/thumbnail.h"
#include "http/http_util.h"

namespace zarn::server {
namespace {

using nlohmann::json;

constexpr std::uint64_t poster_max_bytes = 16u << 20;  // a video's poster picture
// A logo data URL of up to 3 MiB and a stamp of up to 4 MiB in base64.
constexpr std::uint64_t watermark_limit = 12u << 20;
// Expired captures deleted per sweep, so that one sweep never holds a worker long.
constexpr std::int64_t expired_per_sweep = 100;

// Sizes as a person reads them in the desktop program's failure message.
std::string readable_bytes(std::uint64_t bytes) {
  constexpr std::pair<std::uint64_t, const char*> units[] = {
      {1ull << 30, "GiB"}, {1ull << 20, "MiB"}, {1ull << 10, "KiB"}};
  for (const auto& [size, name] : units) {
    if (bytes >= size) {
      const std::uint64_t tenths = bytes * 10 / size;
      const std::string whole = std::to_string(tenths / 10);
      return (tenths % 10 == 0 ? whole : whole + "." + std::to_string(tenths % 10)) + " " + name;
    }
  }
  return std::to_string(bytes) + " bytes";
}

}  // namespace

CaptureService::CaptureService(const ServiceSettings& settings, Database& db, CaptureFiles& files)
    : settings_(settings), db_(db), files_(files) {}

void CaptureService::install(Router& router) {
  using Self = CaptureService;
  router.add(member_route("POST", "/v1/captures", this, &Self::start_capture));
  router.add(member_route("PUT", "/v1/captures/{}", this, &Self::confirm_capture));
  router.add(member_route("DELETE", "/v1/captures/{}", this, &Self::delete_capture));
  router.add(member_route("GET", "/v1/watermark", this, &Self::get_watermark));
  // Its body may be megabytes: only a valid token gets room and time for it.
  Route put_watermark = member_route("PUT", "/v1/watermark", this, &Self::put_watermark, Lane::Quick, watermark_limit);
  put_watermark.admission = [this](const HttpRequest& head, HttpResponse& refusal) {
    return authenticate(head, refusal).has_value();
  };
  router.add(std::move(put_watermark));
}

std::optional<std::int64_t> CaptureService::authenticate(const HttpRequest& req, HttpResponse& res) {
  auto token_value = bearer_token(req);
  std::optional<std::int64_t> account;
  if (token_value) account = db_.access_account(sha256_hex(*token_value), unix_now());
  if (!account) {
    res.set_header("WWW-Authenticate", token_value ? "Bearer error=\"invalid_token\"" : "Bearer");
    json_error(res, 401, "invalid_token", "The access token is missing, unknown, expired or revoked.");
  }
  return account;
}

void CaptureService::sweep_expired_captures(std::int64_t now) {
  for (const Capture& capture : db_.take_expired_captures(now, expired_per_sweep)) {
    remove_capture_files(files_, capture.id);
  }
}

// A capture whose picture does not decode is still shared, only without a
// thumbnail: the dashboard and previews then use the picture itself.
void CaptureService::make_thumbnail_of(const Capture& capture) {
  const FileRole source = capture.kind == CaptureKind::Video ? FileRole::Poster : FileRole::File;
  if (capture.kind == CaptureKind::Video && !capture.poster_stored) return;
  auto problem = [&](const std::string& text) {
    std::fprintf(stderr, "zarn-cloud: no thumbnail for capture %s: %s\n", capture.id.c_str(), text.c_str());
  };
  auto picture = files_.read(file_key(capture.id, source), max_thumbnail_source_bytes);
  if (!picture || !*picture) {
    problem(picture ? "its picture is missing" : picture.error());
    return;
  }
  auto thumbnail = make_thumbnail(**picture);
  if (!thumbnail) {
    problem(thumbnail.error());
    return;
  }
  if (auto stored = files_.store(file_key(capture.id, FileRole::Thumbnail), *thumbnail, "image/png"); !stored) {
    problem(stored.error());
    return;
  }
  // Withdrawn meanwhile: its other files went before this one came.
  if (!db_.mark_thumbnail_stored(capture.id)) files_.remove(file_key(capture.id, FileRole::Thumbnail));
}

void CaptureService::sweep_expired_uploads(std::int64_t now) {
  for (const Capture& capture : db_.stale_captures(now - settings_.upload_lifetime))
    withdraw_capture(db_, files_, capture);
}

void CaptureService::refuse_start(CaptureAdmission admission, const Capture& capture, HttpResponse& res) const {
  const CaptureQuota& quota = settings_.quota;
  // The uploads under way free their room as they finish or expire.
  const std::string wait = std::to_string(std::min<std::int64_t>(settings_.upload_lifetime, 60));
  switch (admission) {
    case CaptureAdmission::TooManyOpenUploads:
      res.set_header("Retry-After", wait);
      json_error(res, 429, "too_many_uploads",
                 "This account already has " + std::to_string(quota.open_uploads) +
                     " uploads under way, its most at once. Try again once they have finished.");
      return;
    case CaptureAdmission::UnconfirmedBytesFull:
      res.set_header("Retry-After", wait);
      json_error(res, 429, "uploads_too_large",
                 "This capture (" + readable_bytes(capture.bytes) +
                     ") does not fit beside the uploads under way: " + "together they may hold " +
                     readable_bytes(quota.unconfirmed_bytes) + ". Try again once they have finished.");
      return;
    case CaptureAdmission::StoredBytesFull:
      json_error(res, 507, "storage_full",
                 "This capture (" + readable_bytes(capture.bytes) + ") does not fit in the account's " +
                     readable_bytes(quota.stored_bytes) + " of storage. Delete some captures to make room.");
      return;
    case CaptureAdmission::Unavailable:
    case CaptureAdmission::Added:
      break;
  }
  json_error(res, 503, "storage_unavailable", "The records cannot be reached; try again.");
}

void CaptureService::start_capture(const HttpRequest& req, HttpResponse& res) {
  auto account = authenticate(req, res);
  if (!account) return;
  auto metadata = read_capture_metadata(req.body, settings_.max_upload_bytes);
  if (!metadata) {
    json_error(res, 400, "invalid_metadata", metadata.error());
    return;
  }

  const std::int64_t now = unix_now();
  Capture capture;
  capture.id = random_hex(capture_id_length / 2);
  capture.share = random_token(share_length / 4 * 3);
  capture.account_id = *account;
  capture.kind = metadata->kind;
  capture.bytes = metadata->bytes;
  capture.width = metadata->width;
  capture.height = metadata->height;
  capture.taken_at = metadata->taken_at;
  capture.duration_ms = metadata->duration_ms;
  capture.created_at = now;
  const CaptureAdmission admission = db_.add_capture_within(capture, settings_.quota, now - settings_.upload_lifetime);
  if (admission != CaptureAdmission::Added) {
    refuse_start(admission, capture, res);
    return;
  }

  const std::string& base = settings_.public_url;
  auto target = [&](FileRole role, std::uint64_t min, std::uint64_t max) {
    const UploadTarget upload = files_.upload_target(
        ExpectedFile{file_key(capture.id, role), std::string(file_type(capture.kind, role)), min, max},
        settings_.upload_lifetime, base);
    json fields = json::object();
    for (const auto& [name, value] : upload.fields) fields[name] = value;
    return json{{"url", upload.url}, {"fields", std::move(fields)}};
  };
  json started = {{"id", capture.id},
                  {"url", base + "/s/" + capture.share},
                  {"imageUrl", base + "/s/" + capture.share + "/image"},
                  {"upload", target(FileRole::File, capture.bytes, capture.bytes)}};
  if (capture.kind == CaptureKind::Video) {
    started["posterUpload"] = target(FileRole::Poster, 1, poster_max_bytes);
  }
  res.set_header("Location", base + "/v1/captures/" + capture.id);
  json_answer(res, 201, started);
}

// The capture of the address's identifier when it is the account's own.
std::optional<Capture> CaptureService::own_capture(const HttpRequest& req, std::int64_t account,
                                                   ExpiredCaptures expired_ones) {
  const std::string& id = req.path_parts.at(0);
  if (!is_capture_id(id)) return std::nullopt;
  auto capture = db_.capture(id);
  if (!capture || capture->account_id != account) return std::nullopt;
  if (expired_ones == ExpiredCaptures::Gone && expired(*capture, unix_now())) return std::nullopt;
  return capture;
}

void CaptureService::confirm_capture(const HttpRequest& req, HttpResponse& res) {
  auto account = authenticate(req, res);
  if (!account) return;
  auto capture = own_capture(req, *account, ExpiredCaptures::Gone);
  if (!capture) {
    json_error(res, 404, "not_found", "No such capture.");
    return;
  }
  if (capture->confirmed) {
    res.status = 204;
    return;
  }
  auto noted = files_.note_arrivals(*capture);
  if (!noted) {
    std::fprintf(stderr, "zarn-cloud: cannot check the files of capture %s: %s\n", capture->id.c_str(),
                 noted.error().c_str());
    json_error(res, 503, "storage_unavailable", "The file store cannot be reached; try again.");
    return;
  }
  // Refused as the service's own upload refuses such a file, so that a
  // client sees one answer whichever store keeps the files.
  if (noted->mistyped) {
    json_error(res, 415, "wrong_type", wrong_type_message(*noted->mistyped));
    return;
  }
  if (!db_.confirm_capture(capture->id, unix_now())) {
    json_error(res, 409, "file_missing", "The capture's file has not arrived.");
    return;
  }
  // Noted by the store just now; the copy read before does not know it.
  if (auto confirmed = db_.capture(capture->id)) make_thumbnail_of(*confirmed);
  res.status = 204;
}

void CaptureService::delete_capture(const HttpRequest& req, HttpResponse& res) {
  auto account = authenticate(req, res);
  if (!account) return;
  // An expired capture is withdrawn at once, as asked: the desktop program
  // then drops its entry as it does for any withdrawal, where a 404 would
  // leave the entry with a notice that the capture is still online.
  auto capture = own_capture(req, *account, ExpiredCaptures::Withdrawable);
  if (!capture) {
    json_error(res, 404, "not_found", "No such capture.");
    return;
  }
  withdraw_capture(db_, files_, *capture);
  res.status = 204;
}

void CaptureService::get_watermark(const HttpRequest& req, HttpResponse& res) {
  auto account = authenticate(req, res);
  if (!account) return;
  const StoredWatermark w = db_.watermark(*account).value_or(StoredWatermark{});
  auto optional = [](const std::optional<std::string>& value) { return value ? json(*value).dump() : "null"; };
  // Written by hand to keep the key order text, logo, stamp.
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(
      "{\"text\":" + json(w.text).dump() + ",\"logo\":" + optional(w.logo) + ",\"stamp\":" + optional(w.stamp) + "}",
      "application/json");
}

void CaptureService::put_watermark(const HttpRequest& req, HttpResponse& res) {
  auto account = authenticate(req, res);
  if (!account) return;
  auto watermark = read_watermark(req.body);
  if (!watermark) {
    json_error(res, 400, "invalid_watermark", watermark.error());
    return;
  }
  db_.put_watermark(*account, *watermark);
  res.status = 204;
}

}  // namespace zarn::server
