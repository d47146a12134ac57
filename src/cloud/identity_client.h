// Client of the identity service's token and revocation endpoints, and the
// pieces of the browser sign-in address (OAuth 2.0 authorization code flow
// with PKCE S256). Calls block and keep nothing between them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::cloud {

struct IdentityConfig {
  std::string base_url;   // without a trailing slash; paths /oauth2/authorize, /oauth2/token, /oauth2/revoke
  std::string client_id;  // public client: no secret
  std::chrono::milliseconds timeout{20'000};  // overall limit of a token or revoke request
};

// The build's identity service address and client identifier.
IdentityConfig default_identity_config();

// Where the browser is sent back after sign-in.
inline constexpr std::string_view redirect_uri = "http://localhost:47821/callback";
inline constexpr std::string_view sign_in_scope = "openid email";

// The answer of the token endpoint.
struct Tokens {
  std::string access_token;
  std::string id_token;
  std::optional<std::string> refresh_token;  // absent means none
  std::uint64_t expires_in = 0;              // seconds
  bool operator==(const Tokens&) const = default;
};

// A failed token request: the identity service refused the grant (HTTP 400 or
// 401), or anything else went wrong (another status, no connection, the time
// limit, an answer that is not Tokens).
struct TokenError {
  enum class Kind { Rejected, Failed };
  Kind kind = Kind::Failed;
  // Failed: the transport failure, or "{address}: status code {n}" as for the
  // capture service. Rejected: the same status text.
  std::string text;
  // Rejected: the OAuth "error" value of the answer when it had one (e.g. "invalid_grant").
  std::string oauth_error;

  bool is_rejected() const { return kind == Kind::Rejected; }
};

// Ordered name/value pairs of a form body.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// POST /oauth2/token, form-encoded: client_id first, then the given fields in
// their order. No Authorization header.
std::expected<Tokens, TokenError> request_tokens(const IdentityConfig& config, const FormFields& fields);

// POST /oauth2/revoke with client_id and token = the refresh token. Callers are
// free to ignore the result; it says whether the service accepted the request.
std::expected<void, std::string> revoke_refresh_token(const IdentityConfig& config, const std::string& token);

// Reads a token answer: access_token, id_token (strings), expires_in (a
// non-negative integer) and an optional refresh_token; other keys are ignored.
std::expected<Tokens, std::string> read_tokens(std::string_view body);

// application/x-www-form-urlencoded: letters, digits, "*", "-", ".", "_" stay,
// a space becomes "+", every other byte is percent-encoded.
std::string form_encode(std::string_view text);

// "name=value&name=value", each side form-encoded.
std::string form_body(const FormFields& fields);

// SHA-256 of the verifier, base64url without padding (43 characters).
std::string code_challenge_s256(std::string_view verifier);

// The browser sign-in address: base + "/oauth2/authorize?" with response_type,
// client_id, redirect_uri, scope, state, code_challenge, code_challenge_method=S256.
std::string authorize_url(const IdentityConfig& config, std::string_view state, std::string_view code_challenge);

}  // namespace zarn::cloud
