#include "account/session.h"

#include <glib.h>

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "account/session_store.h"
#include "core/store.h"

namespace zarn {
namespace {

// Far enough for any real token, near enough that the clock arithmetic cannot overflow.
constexpr std::uint64_t longest_lifetime_seconds = 100ULL * 365 * 24 * 3600;

bool is_base64url(char c) { return g_ascii_isalnum(c) || c == '-' || c == '_'; }

std::optional<std::string> decode_base64url(std::string_view text) {
  if (!std::ranges::all_of(text, is_base64url) || text.size() % 4 == 1) return std::nullopt;
  std::string standard(text);
  std::ranges::replace(standard, '-', '+');
  std::ranges::replace(standard, '_', '/');
  standard.append((4 - standard.size() % 4) % 4, '=');
  gsize length = 0;
  guchar* bytes = g_base64_decode(standard.c_str(), &length);
  std::string out(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  return out;
}

void scrub(std::string& secret) { std::fill(secret.begin(), secret.end(), '\0'); }

}  // namespace

cloud::IdentityConfig identity_config(const Config& config) {
  return cloud::IdentityConfig{config.identity_url, config.client_id};
}

std::expected<cloud::Tokens, cloud::TokenError> request_tokens(App& app, const cloud::FormFields& fields) {
  return cloud::request_tokens(identity_config(app.config), fields);
}

namespace {

// The session's access token while it is good beyond the margin; otherwise
// none, with the session's e-mail kept for the refreshed session.
std::optional<std::string> usable_access_token(App& app, std::string& fallback_email) {
  std::lock_guard lock(app.state.session_mutex);
  if (!app.state.session) return std::nullopt;
  if (app.state.session->expires_at > std::chrono::steady_clock::now() + expiry_margin) {
    return app.state.session->access_token;
  }
  fallback_email = app.state.session->email;
  return std::nullopt;
}

// The identity service rotates refresh tokens: of two refreshes with the same
// stored token the second is refused, which would end a healthy session. So
// one refresh runs at a time, and whoever waited uses the token it brought.
std::mutex refresh_mutex;

std::uint64_t session_generation(App& app) {
  std::lock_guard lock(app.state.session_mutex);
  return app.state.session_generation;
}

Session session_of(const cloud::Tokens& tokens, const std::string& fallback_email) {
  std::string email = email_from_id_token(tokens.id_token).value_or(fallback_email);
  const auto lifetime = std::chrono::seconds(std::min(tokens.expires_in, longest_lifetime_seconds));
  return Session{tokens.access_token, std::move(email), std::chrono::steady_clock::now() + lifetime};
}

// The session a refresh brought, unless the session was cleared (a sign-out)
// while the refresh waited for its answer.
bool install_if_current(App& app, std::uint64_t generation, Session session) {
  std::lock_guard lock(app.state.session_mutex);
  if (app.state.session_generation != generation) return false;
  app.state.session = std::move(session);
  return true;
}

// The answer of a refresh that a sign-out overtook: the user stays signed
// out, and the identity service forgets the refresh token it just issued,
// also where it reached the keyring after the sign-out had cleared it.
TokenAnswer drop_overtaken_refresh(App& app, std::optional<std::string> issued) {
  if (issued) {
    if (load_refresh_token(app) == issued) delete_refresh_token(app);
    revoke_refresh_token(app.config, *issued);
    scrub(*issued);
  }
  return {TokenAnswer::Kind::SignedOut, {}};
}

}  // namespace

TokenAnswer get_access_token(App& app) {
  std::string fallback_email;
  if (auto token = usable_access_token(app, fallback_email)) return {TokenAnswer::Kind::Token, std::move(*token)};
  std::lock_guard refreshing(refresh_mutex);
  if (auto token = usable_access_token(app, fallback_email)) return {TokenAnswer::Kind::Token, std::move(*token)};
  const std::uint64_t generation = session_generation(app);
  std::optional<std::string> refresh_token = load_refresh_token(app);
  if (!refresh_token) return {TokenAnswer::Kind::SignedOut, {}};
  cloud::FormFields grant = {{"grant_type", "refresh_token"}, {"refresh_token", std::move(*refresh_token)}};
  std::expected<cloud::Tokens, cloud::TokenError> answer = request_tokens(app, grant);
  scrub(grant[1].second);
  if (session_generation(app) != generation) {
    return drop_overtaken_refresh(app, answer ? std::move(answer->refresh_token) : std::nullopt);
  }
  if (!answer) {
    if (answer.error().is_rejected()) return {TokenAnswer::Kind::SessionEnded, {}};
    return {TokenAnswer::Kind::Unreachable, answer.error().text};
  }
  if (answer->refresh_token) {
    // A failure leaves the store possibly empty; the new session still works until it expires.
    (void)save_refresh_token(app, *answer->refresh_token);
  }
  if (!install_if_current(app, generation, session_of(*answer, fallback_email))) {
    return drop_overtaken_refresh(app, std::move(answer->refresh_token));
  }
  if (answer->refresh_token) scrub(*answer->refresh_token);
  return {TokenAnswer::Kind::Token, answer->access_token};
}

void apply_tokens(App& app, const cloud::Tokens& tokens, const std::string& fallback_email) {
  Session session = session_of(tokens, fallback_email);
  std::lock_guard lock(app.state.session_mutex);
  app.state.session = std::move(session);
}

std::optional<std::string> email_from_id_token(std::string_view id_token) {
  const std::size_t dot = id_token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = id_token.substr(dot + 1);
  payload = payload.substr(0, payload.find('.'));
  while (payload.ends_with('=')) payload.remove_suffix(1);
  const std::optional<std::string> bytes = decode_base64url(payload);
  if (!bytes) return std::nullopt;
  const nlohmann::json value = nlohmann::json::parse(*bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto email = value.find("email");
  if (email == value.end() || !email->is_string()) return std::nullopt;
  return email->get<std::string>();
}

void clear_session(App& app) {
  {
    std::lock_guard lock(app.state.session_mutex);
    app.state.session.reset();
    ++app.state.session_generation;
  }
  delete_refresh_token(app);
  std::lock_guard lock(app.state.store_mutex);
  clear_history(app.state.store);
  (void)save_store(app.state.store);
}

void end_session(App& app) {
  clear_session(app);
  std::lock_guard lock(app.state.account_problem_mutex);
  app.state.account_problem = session_ended_text;
}

void revoke_refresh_token(const Config& config, const std::string& token) {
  (void)cloud::revoke_refresh_token(identity_config(config), token);
}

}  // namespace zarn
