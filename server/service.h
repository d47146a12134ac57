// The reference capture and identity service: the HTTP routes on top of the
// storage interfaces.
//
// Identity (OAuth 2.0 authorization code flow with PKCE S256, one public client):
//   GET/POST /oauth2/authorize  sign-in page; redirects to the client with code and state
//   POST /oauth2/token          authorization_code and refresh_token (rotating) grants
//   POST /oauth2/revoke         revokes a refresh or access token and its session
//   GET  /oauth2/jwks           the ID-token public key
// Captures (Authorization: Bearer on every request):
//   POST /v1/captures, PUT and DELETE /v1/captures/{id}, GET and PUT /v1/watermark
//   POST /upload                pre-signed multipart uploads handed out by POST /v1/captures
// Browser:
//   GET /s/{share}              share page; /s/{share}/image and /s/{share}/video the files
//   GET /dashboard              the signed-in account's captures
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/crypto.h"
#include "files/capture_files.h"
#include "http/http_message.h"
#include "http/router.h"
#include "identity/form_guard.h"
#include "identity/sign_in_throttle.h"
#include "records/storage.h"

namespace zarn::server {

struct ServiceSettings {
  std::string public_url;  // no trailing slash
  std::string client_id;
  std::int64_t token_lifetime = 3600;
  std::int64_t upload_lifetime = 900;
  std::uint64_t max_upload_bytes = 256ull << 20;
};

// The one redirect address the identity side accepts.
inline constexpr const char* accepted_redirect_uri = "http://localhost:47821/callback";

class Service {
 public:
  Service(ServiceSettings settings, Database& db, CaptureFiles& files, SigningKey id_token_key);

  // Adds every route, with its body limit and its lane of workers.
  void install(Router& router);

  // Set once, before requests are served.
  void set_public_url(std::string url) {
    settings_.public_url = std::move(url);
    form_guard_ = FormGuard(settings_.public_url);
  }
  const std::string& public_url() const { return settings_.public_url; }

 private:
  // A sign-in refused: the sentence for the page, and when a locked account or
  // address may try again (zero when it may at once).
  struct SignInRefusal {
    std::string text;
    std::chrono::seconds retry_after{0};
  };
  // The account signed in to, or why not; and, either way, how long the
  // answer is to be held back (an account under a guessing attack).
  struct SignInOutcome {
    std::expected<Account, SignInRefusal> account;
    std::chrono::seconds hold{0};
  };

  // identity.cpp
  void authorize_page(const HttpRequest& req, HttpResponse& res);
  void authorize_submit(const HttpRequest& req, HttpResponse& res);
  void token(const HttpRequest& req, HttpResponse& res);
  void revoke(const HttpRequest& req, HttpResponse& res);
  void jwks(const HttpRequest& req, HttpResponse& res);
  void discovery(const HttpRequest& req, HttpResponse& res);
  void issue_tokens(HttpResponse& res, std::int64_t grant_id, std::int64_t account_id);
  std::string id_token(const Account& account, std::int64_t now) const;

  // Signs in with e-mail and password, creating the account when the e-mail is
  // new; repeated failures are slowed (sign_in_throttle.h). Every refusal but
  // a wrong password reads the same for an account and an unknown address.
  SignInOutcome sign_in(std::string_view email, const std::string& password, const std::string& address);
  std::string new_web_session(std::int64_t account_id);
  std::optional<std::int64_t> web_account(const HttpRequest& req);

  // captures.cpp
  std::optional<std::int64_t> authenticate(const HttpRequest& req, HttpResponse& res);
  std::optional<Capture> own_capture(const HttpRequest& req, std::int64_t account);
  void start_capture(const HttpRequest& req, HttpResponse& res);
  void confirm_capture(const HttpRequest& req, HttpResponse& res);
  void delete_capture(const HttpRequest& req, HttpResponse& res);
  void get_watermark(const HttpRequest& req, HttpResponse& res);
  void put_watermark(const HttpRequest& req, HttpResponse& res);
  void remove_capture(const Capture& capture);
  void sweep_stale_captures(std::int64_t now);

  // pages.cpp
  void share_page(const HttpRequest& req, HttpResponse& res);
  void share_file(const HttpRequest& req, HttpResponse& res, CaptureKind kind);
  void dashboard(const HttpRequest& req, HttpResponse& res);
  void dashboard_sign_in(const HttpRequest& req, HttpResponse& res);
  void dashboard_sign_out(const HttpRequest& req, HttpResponse& res);
  void home(const HttpRequest& req, HttpResponse& res);
  std::optional<Capture> shared_capture(const std::string& share);
  std::string session_cookie(const std::string& value, std::int64_t max_age) const;

  ServiceSettings settings_;
  Database& db_;
  CaptureFiles& files_;
  SigningKey id_token_key_;
  SignInThrottle throttle_;
  FormGuard form_guard_;
};

}  // namespace zarn::server
