#include "service.h"

#include "http/http_util.h"

namespace zarn::server {
namespace {

constexpr std::uint64_t form_limit = 64u << 10;
// A logo data URL of up to 3 MiB and a stamp of up to 4 MiB in base64.
constexpr std::uint64_t watermark_limit = 12u << 20;

}  // namespace

Service::Service(ServiceSettings settings, Database& db, CaptureFiles& files, SigningKey id_token_key)
    : settings_(std::move(settings)),
      db_(db),
      files_(files),
      id_token_key_(std::move(id_token_key)),
      form_guard_(settings_.public_url) {}

void Service::install(Router& router) {
  auto route = [&](const char* method, const char* pattern, auto member, Lane lane = Lane::Quick,
                   std::uint64_t limit = form_limit) {
    router.add(Route{method, pattern, lane, limit,
                     [this, member](const HttpRequest& q, HttpResponse& r) { (this->*member)(q, r); }, nullptr});
  };
  route("GET", "/oauth2/authorize", &Service::authorize_page);
  // Both sign-in forms hash passwords: they get workers of their own.
  route("POST", "/oauth2/authorize", &Service::authorize_submit, Lane::Password);
  route("POST", "/oauth2/token", &Service::token);
  route("POST", "/oauth2/revoke", &Service::revoke);
  route("GET", "/oauth2/jwks", &Service::jwks);
  route("GET", "/.well-known/openid-configuration", &Service::discovery);

  route("POST", "/v1/captures", &Service::start_capture);
  route("PUT", "/v1/captures/{}", &Service::confirm_capture);
  route("DELETE", "/v1/captures/{}", &Service::delete_capture);
  route("GET", "/v1/watermark", &Service::get_watermark);
  route("PUT", "/v1/watermark", &Service::put_watermark, Lane::Quick, watermark_limit);
  files_.install(router);

  route("GET", "/s/{}", &Service::share_page);
  router.add(Route{"GET", "/s/{}/image", Lane::Quick, form_limit,
                   [this](const HttpRequest& q, HttpResponse& r) { share_file(q, r, CaptureKind::Picture); }, nullptr});
  router.add(Route{"GET", "/s/{}/video", Lane::Quick, form_limit,
                   [this](const HttpRequest& q, HttpResponse& r) { share_file(q, r, CaptureKind::Video); }, nullptr});
  route("GET", "/dashboard", &Service::dashboard);
  route("POST", "/dashboard/sign-in", &Service::dashboard_sign_in, Lane::Password);
  route("POST", "/dashboard/sign-out", &Service::dashboard_sign_out);
  route("GET", "/", &Service::home);
}

}  // namespace zarn::server
