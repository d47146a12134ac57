/*
 * Takes a user from the sign-in page to tokens, and keeps the browser sessions beside them. The
 * page carries the client's request in hidden fields; its submission goes through sign_in, which
 * finds or creates the account, and ends in a redirect with a one-time code. The token endpoint
 * trades that code and its verifier for an access, a refresh and an ID token under one grant, and
 * later trades refresh tokens for new sets. Codes, tokens and session values reach the database as
 * SHA-256 hashes, so each lookup hashes what was presented first.
 */
#include "identity/identity_service.h"

#include <algorithm>
#include <cctype>

#include "base/clock.h"
#include "cloud/identity_client.h"
#include "http/http_util.h"
#include "identity/email_address.h"

namespace zarn::server {
namespace {

using nlohmann::json;

// Added to the time of issue: a code made at 1000 expires at 1060, and token() refuses it from
// 1060 on, not from 1061.
constexpr std::int64_t code_lifetime = 60;                     // seconds
constexpr std::int64_t refresh_lifetime = 90 * 24 * 3600;      // seconds, renewed by each rotation
constexpr std::int64_t web_session_lifetime = 30 * 24 * 3600;  // seconds
constexpr const char* web_cookie = "zarn_session";
// Counted in bytes, unlike the minimum, which goes through utf8_length. It bounds what is handed
// to the password hash.
constexpr std::size_t max_password_bytes = 1024;
constexpr std::size_t min_password_characters = 8;

// The OAuth parameters of one authorization request, as the page carries them.
struct AuthorizeRequest {
  // read_authorize fills these by position. All are strings, so a changed order here would compile
  // and silently swap values.
  std::string response_type, client_id, redirect_uri, scope, state, code_challenge, code_challenge_method;
};

// Serves both the first request and the form's submission, because the hidden inputs of
// sign_in_form bear the same names.
AuthorizeRequest read_authorize(const HttpRequest& req) {
  return {
      req.param("response_type"), req.param("client_id"),      req.param("redirect_uri"),         req.param("scope"),
      req.param("state"),         req.param("code_challenge"), req.param("code_challenge_method")};
}

// An empty text passes; check_authorize tests the length itself.
bool base64url_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
}

bool valid_verifier(std::string_view verifier) {
  // RFC 7636: 43 to 128 characters of the unreserved set.
  return verifier.size() >= 43 && verifier.size() <= 128 && std::all_of(verifier.begin(), verifier.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
         });
}

// Words may come in any order and may repeat. An empty scope passes too, since empty words are
// skipped.
bool valid_scope(std::string_view scope) {
  size_t start = 0;
  while (start <= scope.size()) {
    // The min turns npos into the text's length, so the last word needs no case of its own. For
    // "openid email" the words are at 0 to 6 and 7 to 12; start then becomes 13, past the size of
    // 12, and the loop ends.
    const size_t end = std::min(scope.find(' ', start), scope.size());
    const std::string_view word = scope.substr(start, end - start);
    if (!word.empty() && word != "openid" && word != "email") return false;
    start = end + 1;
  }
  return true;
}

// Values are form-encoded but names are appended as they stand, so names have to be plain
// literals.
std::string redirect_with(const std::string& redirect_uri,
                          const std::vector<std::pair<const char*, std::string>>& pairs) {
  std::string target = redirect_uri;
  // An address that already has a query is continued with "&". Otherwise the first pair gets "?"
  // and the later ones "&", as in "?code=abc&state=xyz".
  char separator = redirect_uri.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : pairs) {
    target += separator;
    target += name;
    target += '=';
    target += zarn::cloud::form_encode(value);
    separator = '&';
  }
  return target;
}

void redirect_error(HttpResponse& res, const AuthorizeRequest& request, const char* error,
                    const std::string& description) {
  // This sends the browser to the address in the request, so it may run only once check_authorize
  // has matched the client and that address.
  std::vector<std::pair<const char*, std::string>> pairs = {{"error", error}, {"error_description", description}};
  // The state goes back unchanged so that the client can match the answer to its request; a client
  // that sent none gets none.
  if (!request.state.empty()) pairs.emplace_back("state", request.state);
  // 303 makes the browser follow with a GET, also after the posted form, so the password is not
  // posted on to the client's address.
  res.status = 303;
  res.set_header("Location", redirect_with(request.redirect_uri, pairs));
  res.set_header("Cache-Control", "no-store");
}

// `token_field`: the form's hidden token (form_guard.h); `sign_up_note`: IdentityService::sign_up_note().
std::string sign_in_form(const AuthorizeRequest& r, std::string_view token_field, std::string_view sign_up_note,
                         std::string_view email, std::string_view problem) {
  // token_field and sign_up_note are finished HTML and go in as they are. The problem, the address
  // and the request's values are text, possibly typed or sent by the browser, and must pass
  // through html_escape.
  std::string body =
      "<form class=\"card\" method=\"post\" action=\"/oauth2/authorize\"><h1>Sign in to Screen ZARN</h1>";
  if (!problem.empty()) body += "<p class=\"problem\" role=\"alert\">" + html_escape(problem) + "</p>";
  body += sign_up_note;
  body +=
      "<label for=\"email\">E-mail</label><input id=\"email\" name=\"email\" type=\"email\" required "
      "autocomplete=\"username\" value=\"" +
      html_escape(valid_utf8(email) ? email : "") +
      "\"><label for=\"password\">Password</label><input id=\"password\" name=\"password\" type=\"password\" "
      "required minlength=\"8\" autocomplete=\"current-password\">";
  // Nothing about the request is kept on the server between page and submission, so the form has
  // to bring back all seven parameters. They may have been changed on the way, which is why the
  // submission runs check_authorize again.
  const std::pair<const char*, const std::string*> hidden[] = {{"response_type", &r.response_type},
                                                               {"client_id", &r.client_id},
                                                               {"redirect_uri", &r.redirect_uri},
                                                               {"scope", &r.scope},
                                                               {"state", &r.state},
                                                               {"code_challenge", &r.code_challenge},
                                                               {"code_challenge_method", &r.code_challenge_method}};
  for (const auto& [name, value] : hidden) {
    body += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + html_escape(*value) + "\">";
  }
  body += token_field;
  // Sign in stands first because browsers use a form's first submit button when Enter is pressed
  // in a field. formnovalidate lets Cancel go through with the required fields still empty.
  body +=
      "<button type=\"submit\" name=\"action\" value=\"sign-in\">Sign in</button> "
      "<button type=\"submit\" name=\"action\" value=\"cancel\" formnovalidate>Cancel</button></form>";
  return body;
}

// Checks the request the way both the page and its form submission need.
// Answers false after writing the answer when the request cannot go on.
bool check_authorize(const AuthorizeRequest& r, const std::string& client_id, HttpResponse& res) {
  // Without a known client and its registered address nothing is redirected.
  if (r.client_id != client_id) {
    html_answer(res, 400, "Sign-in", "<h1>Sign-in</h1><p class=\"problem\">This application is not known here.</p>");
    return false;
  }
  if (r.redirect_uri != accepted_redirect_uri) {
    html_answer(res, 400, "Sign-in",
                "<h1>Sign-in</h1><p class=\"problem\">This return address is not registered for the application.</p>");
    return false;
  }
  // From here on the return address is the registered one, so problems are reported to the client
  // by redirect instead of on a page.
  if (r.response_type != "code") {
    redirect_error(res, r, "unsupported_response_type", "Only the authorization code flow is supported.");
    return false;
  }
  // An S256 challenge is a 32-byte SHA-256 in unpadded base64url, which is 43 characters. A
  // request without one is turned away before the user types a password, not at the exchange.
  if (r.code_challenge_method != "S256" || r.code_challenge.size() != 43 || !base64url_text(r.code_challenge)) {
    redirect_error(res, r, "invalid_request", "The sign-in request needs a PKCE code challenge with S256.");
    return false;
  }
  // The scope is checked but not stored with the code; issue_tokens reports "openid email"
  // whatever part of it was asked for.
  if (!valid_scope(r.scope)) {
    redirect_error(res, r, "invalid_scope", "The sign-in request asks for an unknown scope.");
    return false;
  }
  return true;
}

void oauth_error(HttpResponse& res, int status, const char* error, std::string_view description) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Pragma", "no-cache");
  // dump() throws on text that is not UTF-8. The callers here pass fixed descriptions, so keep
  // request text out of them.
  res.set_content(json{{"error", error}, {"error_description", description}}.dump(), "application/json");
}

// The one answer for a wrong password and for an address that has no account
// and cannot make one: which of the two it was is not told.
constexpr const char* mismatch_text = "The password does not match this e-mail address.";
constexpr const char* invalid_invite_text = "That invite code is not valid: it is mistyped, used or expired.";

// Stands in for an account's hash when there is none, so that an unknown
// address costs the same hashing time as a wrong password.
const std::string& stand_in_hash() {
  // Hashed once, on first use; C++ makes the initialisation of a local static thread-safe. The
  // random password is not kept anywhere.
  static const std::string hash = hash_password(random_token());
  return hash;
}

}  // namespace

// Members are initialised in the order the class declares them, so settings_ is ready when
// form_guard_ reads it. settings_ is a reference and shows later changes, while the guard keeps
// values derived from the address and has to be rebuilt by public_url_changed().
IdentityService::IdentityService(const ServiceSettings& settings, Database& db, SigningKey id_token_key)
    : settings_(settings),
      db_(db),
      id_token_key_(std::move(id_token_key)),
      sign_up_gate_(settings.sign_up, SignUpGate::Clock::now()),
      form_guard_(settings_.public_url) {}

// The input's name, "invite", is the parameter that authorize_submit passes on to sign_in. The
// text goes into the forms unescaped, so it must stay free of request data.
std::string IdentityService::sign_up_note() const {
  switch (settings_.sign_up.mode) {
    case SignUpMode::Open:
      return "<p><small>A new e-mail address creates an account.</small></p>";
    case SignUpMode::Invite:
      return "<p><small>A new e-mail address creates an account with an invite code.</small></p>"
             "<label for=\"invite\">Invite code (new accounts only)</label><input id=\"invite\" name=\"invite\" "
             "autocomplete=\"off\" spellcheck=\"false\">";
    case SignUpMode::Closed:
      break;
  }
  return "<p><small>New accounts are not made here: only existing accounts can sign in.</small></p>";
}

void IdentityService::install(Router& router) {
  using Self = IdentityService;
  // The routes are bound to this object, so it has to stay in place for as long as the router can
  // call them.
  router.add(member_route("GET", "/oauth2/authorize", this, &Self::authorize_page));
  // The sign-in form hashes passwords: it gets workers of its own.
  router.add(member_route("POST", "/oauth2/authorize", this, &Self::authorize_submit, Lane::Password));
  router.add(member_route("POST", "/oauth2/token", this, &Self::token));
  router.add(member_route("POST", "/oauth2/revoke", this, &Self::revoke));
  router.add(member_route("GET", "/oauth2/jwks", this, &Self::jwks));
  router.add(member_route("GET", "/.well-known/openid-configuration", this, &Self::discovery));
}

IdentityService::SignInOutcome IdentityService::sign_in(std::string_view typed_email, const std::string& password,
                                                        std::string_view invite, const std::string& address) {
  // Up to the lookup nothing depends on whether the account exists, so no
  // refusal tells an unknown address from an account.
  auto email = read_email(typed_email);
  // Refusals up to the throttle depend on the typed text alone. They count no failed attempt and
  // carry no hold.
  if (!email) return {std::unexpected(SignInRefusal{std::string(email_problem_text(email.error()))})};
  if (password.size() > max_password_bytes) return {std::unexpected(SignInRefusal{"That password is too long."})};
  // No account has a shorter one, so this is the answer for an account too.
  if (utf8_length(password) < min_password_characters) {
    return {std::unexpected(
        SignInRefusal{"Passwords have at least " + std::to_string(min_password_characters) + " characters."})};
  }
  // One instant serves both the admission and a failure recorded later, however long the hashing
  // between them takes.
  const auto now = SignInThrottle::Clock::now();
  // Uses the address as read_email wrote it down, so that changes of letter case or outer spaces
  // do not start a fresh count.
  const SignInThrottle::Admission admission = throttle_.admit(*email, address, now);
  // Checked before any password is hashed: a locked pair or address costs nothing.
  if (admission.refused_for.count() > 0) {
    // The wait is given twice, in the sentence and as a number; authorize_submit turns the number
    // into the status and the Retry-After header.
    return {std::unexpected(SignInRefusal{
        "Too many attempts. Please wait " + std::to_string(admission.refused_for.count()) + " seconds and try again.",
        admission.refused_for})};
  }
  // Starts out as the mismatch refusal, so a path below that returns without setting the account
  // answers as for a wrong password. The hold is set here once and goes with success and refusal
  // alike.
  SignInOutcome outcome{std::unexpected(SignInRefusal{mismatch_text}), admission.hold};
  // A typed invite code is judged before the account is looked up, so that
  // a wrong one reads the same for an account and an unknown address.
  if (settings_.sign_up.mode == SignUpMode::Invite && !invite.empty() &&
      !db_.invite_usable(sha256_hex(std::string(invite)), unix_now())) {
    // Counted like a wrong password, so trying out invite codes is slowed in the same way. The
    // code was only looked at here; create_account is what takes it.
    throttle_.failed(*email, address, now);
    outcome.account = std::unexpected(SignInRefusal{invalid_invite_text});
    return outcome;
  }
  auto account = db_.find_account(*email);
  if (!account) {
    // An unknown address leads to one of four results: an account, a refusal with its own text, an
    // account that another request has just made, or no permission to create one.
    auto created = create_account(*email, password, invite, address);
    if (created) {
      outcome.account = std::move(*created);
      return outcome;
    }
    // A limit or an invite that could not be taken keeps its own answer, and is not recorded as a
    // failed attempt.
    if (created.error().why == NoAccount::Refused) {
      outcome.account = std::unexpected(std::move(created.error().refusal));
      return outcome;
    }
    // Two requests may sign up the same address at once. The one that comes second looks the
    // account up again and must then pass the password check below like any other sign-in.
    if (created.error().why == NoAccount::MadeMeanwhile) account = db_.find_account(*email);
  }
  if (!account) {
    // The result is dropped on purpose: the call is made for the time it takes, and the outcome is
    // already the mismatch refusal.
    verify_password(password, stand_in_hash());
    throttle_.failed(*email, address, now);
    return outcome;
  }
  if (!verify_password(password, account->password_hash)) {
    throttle_.failed(*email, address, now);
    return outcome;
  }
  throttle_.succeeded(*email, address);
  outcome.account = *account;
  return outcome;
}

// Goes from the setting to the limit, then the invite, then the hashing and the insert. A request
// refused at one step has cost nothing of the later ones: no invite is spent on a refused
// admission, and no password is hashed for a bad invite.
std::expected<Account, IdentityService::CreationRefusal> IdentityService::create_account(const std::string& email,
                                                                                         const std::string& password,
                                                                                         std::string_view invite,
                                                                                         const std::string& address) {
  const SignUpMode mode = settings_.sign_up.mode;
  // In invite mode a missing code counts as not allowed and brings no text of its own, so sign_in
  // answers with the mismatch sentence.
  if (mode == SignUpMode::Closed || (mode == SignUpMode::Invite && invite.empty())) {
    return std::unexpected(CreationRefusal{NoAccount::NotAllowed, {}});
  }
  // admission stays in scope until the function returns, so the ticket in it is held through the
  // hashing and the insert. Moving it into a narrower scope would let go of it early.
  SignUpGate::Admission admission = sign_up_gate_.admit(address, SignUpGate::Clock::now());
  if (!admission.ticket) {
    return std::unexpected(
        CreationRefusal{NoAccount::Refused,
                        {"Too many new accounts are being made just now. Please wait " +
                             std::to_string(admission.retry_after.count()) + " seconds and try again.",
                         admission.retry_after}});
  }
  // An invite is spent only once the creation may go ahead.
  if (mode == SignUpMode::Invite && !db_.take_invite(sha256_hex(std::string(invite)), unix_now())) {
    // sign_in found the code usable, but another request may have taken it since, so the answer of
    // take_invite is the one that counts.
    return std::unexpected(CreationRefusal{NoAccount::Refused, {invalid_invite_text}});
  }
  // An empty result means that the address has got an account since sign_in looked; the caller
  // then treats this as a sign-in to it.
  if (auto created = db_.create_account(email, hash_password(password), unix_now())) return *created;
  return std::unexpected(CreationRefusal{NoAccount::MadeMeanwhile, {}});
}

std::string IdentityService::new_web_session(std::int64_t account_id, std::string_view code_hash) {
  // The browser gets the value and the database its hash, so the stored rows cannot be used as
  // cookies.
  const std::string value = random_token();
  const std::string session_hash = sha256_hex(value);
  db_.add_web_session(session_hash, account_id, unix_now() + web_session_lifetime);
  // The tie is what ends this session when the app's sign-in is revoked. Without a code hash the
  // session has no such link.
  if (!code_hash.empty()) db_.tie_web_session(session_hash, code_hash);
  // The cookie gets the same lifetime as the stored session: 30 days, or 2,592,000 seconds.
  return session_cookie(value, web_session_lifetime);
}

// A max_age of 0 makes the browser drop the cookie. The value is not escaped, so it must hold no
// ";" or other cookie syntax.
std::string IdentityService::session_cookie(const std::string& value, std::int64_t max_age) const {
  std::string cookie_text =
      std::string(web_cookie) + "=" + value + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" + std::to_string(max_age);
  // Secure is left out over plain http, where a browser would otherwise not send the cookie back.
  if (settings_.public_url.starts_with("https://")) cookie_text += "; Secure";
  return cookie_text;
}

std::optional<std::int64_t> IdentityService::web_account(const HttpRequest& req) {
  auto value = cookie(req, web_cookie);
  if (!value || value->empty()) return std::nullopt;
  // The time is passed along so that an expired session is not taken for a live one, even if it
  // has not been purged yet.
  return db_.web_session_account(sha256_hex(*value), unix_now());
}

void IdentityService::authorize_page(const HttpRequest& req, HttpResponse& res) {
  const AuthorizeRequest request = read_authorize(req);
  if (!check_authorize(request, settings_.client_id, res)) return;
  // Made before the answer is written, because it may also set the token's cookie on res.
  const std::string token_field = form_guard_.field_for(req, res);
  html_answer(res, 200, "Sign in to Screen ZARN", sign_in_form(request, token_field, sign_up_note(), "", ""));
}

void IdentityService::authorize_submit(const HttpRequest& req, HttpResponse& res) {
  // The result is used in two steps. A foreign origin ends the request at once, but a missing
  // token waits until the request has passed check_authorize, because its answer is the form
  // again, filled with those parameters.
  const FormCheck form = form_guard_.check(req);
  if (form == FormCheck::ForeignOrigin) {
    foreign_form_answer(res);
    return;
  }
  const AuthorizeRequest request = read_authorize(req);
  if (!check_authorize(request, settings_.client_id, res)) return;
  const std::string email = req.param("email");
  // Shows the form again with the request and the typed address in place; the password has to be
  // typed anew. field_for runs again, so a browser without a usable cookie gets one along with the
  // matching field.
  auto page_again = [&](int status, std::string_view problem) {
    const std::string token_field = form_guard_.field_for(req, res);
    html_answer(res, status, "Sign in to Screen ZARN",
                sign_in_form(request, token_field, sign_up_note(), email, problem));
  };
  if (form == FormCheck::NoToken) {
    // Most likely a page opened before its cookie was cleared: a fresh one, with nothing done.
    page_again(403, "This page had expired, so nothing was done. Please try again.");
    return;
  }
  // Comes after the token check, so a cancellation is accepted from the service's own page only.
  // No password is looked at.
  if (req.param("action") == "cancel") {
    redirect_error(res, request, "access_denied", "Sign-in was cancelled on the sign-in page.");
    return;
  }
  SignInOutcome outcome = sign_in(email, req.param("password"), req.param("invite"), req.client_address);
  // Set before the outcome is examined, so that success and refusal are held back alike and the
  // delay does not tell them apart.
  res.hold = outcome.hold;
  if (!outcome.account) {
    const SignInRefusal& refusal = outcome.account.error();
    const bool locked = refusal.retry_after.count() > 0;
    // A refusal with a wait is 429 and one without is 401. With 30 seconds left the answer is 429
    // with "Retry-After: 30".
    page_again(locked ? 429 : 401, refusal.text);
    if (locked) res.set_header("Retry-After", std::to_string(refusal.retry_after.count()));
    return;
  }
  const Account& account = *outcome.account;

  const std::string code = random_token();
  // The client, return address and challenge are stored with the code because token() compares
  // each of them at the exchange. The plain code leaves in the redirect alone.
  db_.add_code(AuthCode{sha256_hex(code), account.id, request.client_id, request.redirect_uri, request.code_challenge,
                        unix_now() + code_lifetime});
  std::vector<std::pair<const char*, std::string>> pairs = {{"code", code}};
  if (!request.state.empty()) pairs.emplace_back("state", request.state);
  res.status = 303;
  res.set_header("Location", redirect_with(request.redirect_uri, pairs));
  res.set_header("Cache-Control", "no-store");
  // The same browser can open the dashboard without signing in again, until
  // the app's sign-in is revoked.
  res.set_header("Set-Cookie", new_web_session(account.id, sha256_hex(code)));
}

// Builds a signed JWT: header, claims and signature, each in base64url and joined by dots. The kid
// is the one that jwks publishes, which is how a client finds the key to check it with.
std::string IdentityService::id_token(const Account& account, std::int64_t now) const {
  const json header = {{"alg", "EdDSA"}, {"kid", id_token_key_.key_id()}, {"typ", "JWT"}};
  // With iat 1000 and a lifetime of 3600, exp is 4600. The subject is the account's number as
  // text, since JWT requires a string there.
  const json payload = {{"aud", settings_.client_id},
                        {"email", account.email},
                        {"exp", now + settings_.token_lifetime},
                        {"iat", now},
                        {"iss", settings_.public_url},
                        {"sub", std::to_string(account.id)}};
  // Accounts made before addresses had to be UTF-8 may hold other bytes:
  // they get U+FFFD in their token rather than a failed exchange.
  const std::string claims = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  // The signature covers this exact encoded text, so the same string must be signed and sent.
  // Dumping the JSON a second time for the output would risk a different text.
  const std::string signing_input = base64url(header.dump()) + "." + base64url(claims);
  return signing_input + "." + base64url(id_token_key_.sign(signing_input));
}

// The common end of both grant types: a code brings a new grant, a refresh token the one it
// already belongs to. The tokens join that grant, so revoking it reaches them whichever exchange
// made them.
void IdentityService::issue_tokens(HttpResponse& res, std::int64_t grant_id, std::int64_t account_id) {
  // Looked up before tokens are made, so an account that is gone leaves no new tokens behind.
  auto account = db_.account(account_id);
  if (!account) {
    oauth_error(res, 400, "invalid_grant", "The account no longer exists.");
    return;
  }
  const std::int64_t now = unix_now();
  const std::string access = random_token();
  const std::string refresh = random_token();
  db_.add_access_token(sha256_hex(access), grant_id, now + settings_.token_lifetime);
  // Each exchange stores a new refresh token with a full 90 days, so a sign-in lapses only after
  // 90 days without a refresh.
  db_.add_refresh_token(sha256_hex(refresh), grant_id, now + refresh_lifetime);
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Pragma", "no-cache");
  res.set_content(json{{"access_token", access},
                       {"expires_in", settings_.token_lifetime},
                       {"id_token", id_token(*account, now)},
                       {"refresh_token", refresh},
                       {"scope", "openid email"},
                       {"token_type", "Bearer"}}
                      .dump(),
                  "application/json");
}

void IdentityService::token(const HttpRequest& req, HttpResponse& res) {
  const std::int64_t now = unix_now();
  // Runs on each call here, before the client is even checked. The expiry tests below do not rely
  // on it.
  db_.purge_expired(now);
  if (req.param("client_id") != settings_.client_id) {
    oauth_error(res, 401, "invalid_client", "The client is not known.");
    return;
  }
  const std::string grant_type = req.param("grant_type");
  if (grant_type == "authorization_code") {
    const std::string code = req.param("code");
    const std::string verifier = req.param("code_verifier");
    // For the return address it is enough that the parameter is there; its value is compared with
    // the stored one further down.
    if (code.empty() || verifier.empty() || !req.has_param("redirect_uri")) {
      oauth_error(res, 400, "invalid_request", "code, redirect_uri and code_verifier are required.");
      return;
    }
    const std::string code_hash = sha256_hex(code);
    // The code is taken before its expiry, address and verifier are judged, so a failed exchange
    // uses it up and the user has to sign in again.
    const TakenCode taken = db_.take_code(code_hash);
    if (taken.state == CodeState::AlreadyUsed) {
      // A replayed code: whatever the first exchange issued is withdrawn too.
      if (taken.grant_id != 0) db_.revoke_grant(taken.grant_id);
      oauth_error(res, 400, "invalid_grant", "The code has already been used.");
      return;
    }
    if (taken.state == CodeState::Unknown || taken.code.expires_at <= now) {
      oauth_error(res, 400, "invalid_grant", "The code is unknown or has expired.");
      return;
    }
    if (taken.code.client_id != settings_.client_id || taken.code.redirect_uri != req.param("redirect_uri")) {
      oauth_error(res, 400, "invalid_grant", "The code was issued for another client or address.");
      return;
    }
    // This is the PKCE proof: hashing the verifier must give the challenge sent when the sign-in
    // began. Someone who has seen the code but not the verifier gets no tokens.
    if (!valid_verifier(verifier) || !same_secret(base64url(sha256(verifier)), taken.code.code_challenge)) {
      oauth_error(res, 400, "invalid_grant", "The code verifier does not match the code challenge.");
      return;
    }
    const std::int64_t grant_id = db_.create_grant(taken.code.account_id, now);
    // Recorded before the tokens are issued, so that a replay of the code can find the grant to
    // withdraw.
    db_.set_code_grant(code_hash, grant_id);
    issue_tokens(res, grant_id, taken.code.account_id);
    return;
  }
  if (grant_type == "refresh_token") {
    const std::string refresh = req.param("refresh_token");
    if (refresh.empty()) {
      oauth_error(res, 400, "invalid_request", "refresh_token is required.");
      return;
    }
    // The state tells three cases apart: an active token is exchanged, a spent one also ends its
    // grant, and the rest are just refused.
    const UsedRefresh used = db_.use_refresh_token(sha256_hex(refresh), now);
    if (used.state == RefreshState::Replayed) {
      // A spent token came back: it was copied, and whoever holds the sign-in
      // it was rotated into may be the thief. The whole sign-in is withdrawn.
      db_.revoke_grant(used.grant_id);
    }
    // A replayed token falls through to here after its grant is withdrawn, and gets the same
    // answer as an unknown one.
    if (used.state != RefreshState::Active) {
      oauth_error(res, 400, "invalid_grant", "The refresh token is not valid.");
      return;
    }
    // The grant stays the same across refreshes, which lets a later replay or revocation end the
    // whole chain.
    issue_tokens(res, used.grant_id, used.account_id);
    return;
  }
  oauth_error(res, 400, "unsupported_grant_type", "Only authorization_code and refresh_token grants are supported.");
}

void IdentityService::revoke(const HttpRequest& req, HttpResponse& res) {
  if (req.param("client_id") != settings_.client_id) {
    oauth_error(res, 401, "invalid_client", "The client is not known.");
    return;
  }
  // Either kind of token may be sent, and no hint about its kind is read; the database is asked by
  // hash alone.
  const std::string token_value = req.param("token");
  if (token_value.empty()) {
    oauth_error(res, 400, "invalid_request", "token is required.");
    return;
  }
  // Unknown tokens are answered like known ones (RFC 7009).
  db_.revoke_token(sha256_hex(token_value));
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
}

// Publishes the public half of the key only. The x value is the raw key in base64url, as the OKP
// key type asks for.
void IdentityService::jwks(const HttpRequest&, HttpResponse& res) {
  json_answer(res, 200,
              json{{"keys", json::array({json{{"alg", "EdDSA"},
                                              {"crv", "Ed25519"},
                                              {"kid", id_token_key_.key_id()},
                                              {"kty", "OKP"},
                                              {"use", "sig"},
                                              {"x", base64url(id_token_key_.public_key())}}})}});
}

void IdentityService::discovery(const HttpRequest&, HttpResponse& res) {
  // The issuer must be the same text as the iss claim in id_token, and both come from this
  // setting. It must not end in a slash, or the endpoint addresses would contain two in a row.
  const std::string& base = settings_.public_url;
  json_answer(res, 200,
              json{{"issuer", base},
                   {"authorization_endpoint", base + "/oauth2/authorize"},
                   {"token_endpoint", base + "/oauth2/token"},
                   {"revocation_endpoint", base + "/oauth2/revoke"},
                   {"jwks_uri", base + "/oauth2/jwks"},
                   {"response_types_supported", {"code"}},
                   {"grant_types_supported", {"authorization_code", "refresh_token"}},
                   {"code_challenge_methods_supported", {"S256"}},
                   {"scopes_supported", {"openid", "email"}},
                   {"subject_types_supported", {"public"}},
                   {"id_token_signing_alg_values_supported", {"EdDSA"}},
                   {"token_endpoint_auth_methods_supported", {"none"}}});
}

}  // namespace zarn::server
