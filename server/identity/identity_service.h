// The identity side (OAuth 2.0 authorization code flow with PKCE S256, one
// public client), and the browser sessions the pages share:
//   GET/POST /oauth2/authorize  sign-in page; redirects to the client with code and state
//   POST /oauth2/token          authorization_code and refresh_token (rotating) grants
//   POST /oauth2/revoke         revokes a refresh or access token and its session
//   GET  /oauth2/jwks           the ID-token public key
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/service_settings.h"
#include "http/http_message.h"
#include "http/router.h"
#include "identity/form_guard.h"
#include "identity/sign_in_throttle.h"
#include "identity/sign_up_gate.h"
#include "records/storage.h"

namespace zarn::server {

// The one redirect address the identity side accepts.
inline constexpr const char* accepted_redirect_uri = "http://localhost:47821/callback";

class IdentityService {
 public:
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

  // `settings` outlives the service; its public address may change before
  // requests are served (public_url_changed()).
  IdentityService(const ServiceSettings& settings, Database& db, SigningKey id_token_key);

  void install(Router& router);
  void public_url_changed() { form_guard_ = FormGuard(settings_.public_url); }

  // Signs in with e-mail and password, creating the account when the e-mail is
  // new and the sign-up setting allows it (`invite`: the code typed, if any);
  // repeated failures are slowed (sign_in_throttle.h), creations limited
  // (sign_up_gate.h). Every refusal reads the same for an account and an
  // unknown address.
  SignInOutcome sign_in(std::string_view email, const std::string& password, std::string_view invite,
                        const std::string& address);
  // What the sign-in forms say about new accounts, and the invite code's
  // field when one is needed: HTML for inside a form.
  std::string sign_up_note() const;
  // A new browser session's Set-Cookie value; one made by the app's sign-in
  // (`code_hash`: of the code it issued) ends when that sign-in is revoked.
  std::string new_web_session(std::int64_t account_id, std::string_view code_hash = {});
  std::string session_cookie(const std::string& value, std::int64_t max_age) const;
  // The account of the request's browser session, if it has a live one.
  std::optional<std::int64_t> web_account(const HttpRequest& req);
  const FormGuard& form_guard() const { return form_guard_; }

 private:
  void authorize_page(const HttpRequest& req, HttpResponse& res);
  void authorize_submit(const HttpRequest& req, HttpResponse& res);
  void token(const HttpRequest& req, HttpResponse& res);
  void revoke(const HttpRequest& req, HttpResponse& res);
  void jwks(const HttpRequest& req, HttpResponse& res);
  void discovery(const HttpRequest& req, HttpResponse& res);
  void issue_tokens(HttpResponse& res, std::int64_t grant_id, std::int64_t account_id);
  std::string id_token(const Account& account, std::int64_t now) const;
  // Why no account was made for a new address: the setting allows none (the
  // answer is then a wrong password's), another request made it meanwhile,
  // or a limit or the invite code refused it (with its own answer).
  enum class NoAccount { NotAllowed, MadeMeanwhile, Refused };
  struct CreationRefusal {
    NoAccount why = NoAccount::NotAllowed;
    SignInRefusal refusal;
  };
  std::expected<Account, CreationRefusal> create_account(const std::string& email, const std::string& password,
                                                         std::string_view invite, const std::string& address);

  const ServiceSettings& settings_;
  Database& db_;
  SigningKey id_token_key_;
  SignInThrottle throttle_;
  SignUpGate sign_up_gate_;
  FormGuard form_guard_;
};

}  // namespace zarn::server
