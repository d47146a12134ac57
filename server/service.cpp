#include "service.h"

#include <chrono>

#include "http_util.h"

namespace zarn::server {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Service::Service(ServiceSettings settings, Database& db, FileStore& files, SigningKey id_token_key,
                 std::string upload_key)
    : settings_(std::move(settings)),
      db_(db),
      files_(files),
      id_token_key_(std::move(id_token_key)),
      upload_key_(std::move(upload_key)) {}

std::uint64_t Service::body_limit(const httplib::Request& req) const {
  if (req.path == "/upload") return settings_.max_upload_bytes + (64u << 10);
  // A logo data URL of up to 3 MiB and a stamp of up to 4 MiB in base64.
  if (req.path == "/v1/watermark") return 12u << 20;
  return 64u << 10;
}

void Service::install(httplib::Server& server) {
  using httplib::Request;
  using httplib::Response;
  server.set_payload_max_length(settings_.max_upload_bytes + (1u << 20));

  // Bodies are judged by their announced length before a byte of them is read.
  server.set_pre_routing_handler([this](const Request& req, Response& res) {
    const bool has_body = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
    if (!has_body) return httplib::Server::HandlerResponse::Unhandled;
    const auto length = content_length(req);
    if (!length) {
      json_error(res, 411, "length_required", "The request needs a Content-Length.");
    } else if (*length > body_limit(req)) {
      json_error(res, 413, "too_large", "The request body is too large.");
    } else {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_expect_100_continue_handler([this](const Request& req, Response& res) {
    const auto length = content_length(req);
    if (length && *length > body_limit(req)) {
      json_error(res, 413, "too_large", "The request body is too large.");
      return 413;
    }
    return 100;
  });
  server.set_error_handler([](const Request& req, Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 400 && (req.method == "POST" || req.method == "PUT") && !req.has_header("Content-Length")) {
      json_error(res, 411, "length_required", "The request needs a Content-Length.");
      return;
    }
    switch (res.status) {
      case 404: json_error(res, 404, "not_found", "Nothing is here."); break;
      case 413: json_error(res, 413, "too_large", "The request body is too large."); break;
      case 400: json_error(res, 400, "bad_request", "The request could not be read."); break;
      default: json_error(res, res.status, "error", "The request failed."); break;
    }
  });
  server.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
    json_error(res, 500, "server_error", "Something went wrong on the service.");
  });

  server.Get("/oauth2/authorize", [this](const Request& q, Response& r) { authorize_page(q, r); });
  server.Post("/oauth2/authorize", [this](const Request& q, Response& r) { authorize_submit(q, r); });
  server.Post("/oauth2/token", [this](const Request& q, Response& r) { token(q, r); });
  server.Post("/oauth2/revoke", [this](const Request& q, Response& r) { revoke(q, r); });
  server.Get("/oauth2/jwks", [this](const Request& q, Response& r) { jwks(q, r); });
  server.Get("/.well-known/openid-configuration", [this](const Request& q, Response& r) { discovery(q, r); });

  server.Post("/v1/captures", [this](const Request& q, Response& r) { start_capture(q, r); });
  server.Put(R"(/v1/captures/([^/]+))", [this](const Request& q, Response& r) { confirm_capture(q, r); });
  server.Delete(R"(/v1/captures/([^/]+))", [this](const Request& q, Response& r) { delete_capture(q, r); });
  server.Get("/v1/watermark", [this](const Request& q, Response& r) { get_watermark(q, r); });
  server.Put("/v1/watermark", [this](const Request& q, Response& r) { put_watermark(q, r); });
  server.Post("/upload", [this](const Request& q, Response& r, const httplib::ContentReader& reader) {
    upload(q, r, reader);
  });

  server.Get(R"(/s/([A-Za-z0-9_-]+))", [this](const Request& q, Response& r) { share_page(q, r); });
  server.Get(R"(/s/([A-Za-z0-9_-]+)/image)", [this](const Request& q, Response& r) { share_file(q, r, false); });
  server.Get(R"(/s/([A-Za-z0-9_-]+)/video)", [this](const Request& q, Response& r) { share_file(q, r, true); });
  server.Get("/dashboard", [this](const Request& q, Response& r) { dashboard(q, r); });
  server.Post("/dashboard/sign-in", [this](const Request& q, Response& r) { dashboard_sign_in(q, r); });
  server.Post("/dashboard/sign-out", [this](const Request& q, Response& r) { dashboard_sign_out(q, r); });
  server.Get("/", [this](const Request& q, Response& r) { home(q, r); });
}

}  // namespace zarn::server
