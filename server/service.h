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

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "crypto.h"
#include "storage.h"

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
  Service(ServiceSettings settings, Database& db, FileStore& files, SigningKey id_token_key, std::string upload_key);

  // Registers every route and the shared handlers on the server.
  void install(httplib::Server& server);

  // Largest request body accepted at a path, checked before the body is read.
  std::uint64_t body_limit(const httplib::Request& req) const;

 private:
  // identity.cpp
  void authorize_page(const httplib::Request& req, httplib::Response& res);
  void authorize_submit(const httplib::Request& req, httplib::Response& res);
  void token(const httplib::Request& req, httplib::Response& res);
  void revoke(const httplib::Request& req, httplib::Response& res);
  void jwks(const httplib::Request& req, httplib::Response& res);
  void discovery(const httplib::Request& req, httplib::Response& res);
  void issue_tokens(httplib::Response& res, std::int64_t grant_id, std::int64_t account_id);
  std::string id_token(const Account& account, std::int64_t now) const;

  // Signs in with e-mail and password, creating the account when the e-mail is
  // new. The error is a sentence for the page.
  std::expected<Account, std::string> sign_in(std::string email, const std::string& password);
  std::string new_web_session(std::int64_t account_id);
  std::optional<std::int64_t> web_account(const httplib::Request& req);

  // captures.cpp
  std::optional<std::int64_t> authenticate(const httplib::Request& req, httplib::Response& res);
  void start_capture(const httplib::Request& req, httplib::Response& res);
  void confirm_capture(const httplib::Request& req, httplib::Response& res);
  void delete_capture(const httplib::Request& req, httplib::Response& res);
  void get_watermark(const httplib::Request& req, httplib::Response& res);
  void put_watermark(const httplib::Request& req, httplib::Response& res);
  void upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  std::string upload_policy(const std::string& key, const std::string& type, std::uint64_t min, std::uint64_t max,
                            std::int64_t now) const;
  void remove_capture(const Capture& capture);
  void sweep_stale_captures(std::int64_t now);

  // pages.cpp
  void share_page(const httplib::Request& req, httplib::Response& res);
  void share_file(const httplib::Request& req, httplib::Response& res, bool video);
  void dashboard(const httplib::Request& req, httplib::Response& res);
  void dashboard_sign_in(const httplib::Request& req, httplib::Response& res);
  void dashboard_sign_out(const httplib::Request& req, httplib::Response& res);
  void home(const httplib::Request& req, httplib::Response& res);
  std::optional<Capture> shared_capture(const std::string& share);
  std::string session_cookie(const std::string& value, std::int64_t max_age) const;

  ServiceSettings settings_;
  Database& db_;
  FileStore& files_;
  SigningKey id_token_key_;
  std::string upload_key_;
};

std::int64_t unix_now();

}  // namespace zarn::server
