#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/identity_client.h"
#include "core/app.h"

namespace zarn {

inline constexpr const char* session_ended_text = "Your session ended. Please sign in again.";
// A token this close to its expiry is refreshed before it is handed out.
inline constexpr std::chrono::seconds expiry_margin{60};

// What a flow gets when it asks for an access token.
struct TokenAnswer {
  enum class Kind {
    Token,         // text is the access token
    SignedOut,     // nothing stored: ask the user to sign in
    SessionEnded,  // the stored session was refused: run end_session
    Unreachable,   // text says why the refresh failed; nothing changed
  };
  Kind kind = Kind::SignedOut;
  std::string text;
};

// The identity service's address and client of this application.
cloud::IdentityConfig identity_config(const Config& config);

// The token endpoint with the given grant fields after client_id.
std::expected<cloud::Tokens, cloud::TokenError> request_tokens(App& app, const cloud::FormFields& fields);

// A valid access token, refreshed when it expires within the margin or when
// no session is held yet. Blocks on the network: never call it with a lock held.
TokenAnswer get_access_token(App& app);

// Installs the session of a token answer. The e-mail comes from the ID token,
// or is the fallback when the ID token names none.
void apply_tokens(App& app, const cloud::Tokens& tokens, const std::string& fallback_email);

// The "email" claim of an ID token's payload; the signature is not checked
// since the address is only shown.
std::optional<std::string> email_from_id_token(std::string_view id_token);

// Drops the session and the stored token and empties the history.
void clear_session(App& app);
// clear_session, then the account problem "Your session ended. Please sign in again."
// Does not push the view: the caller pushes when its flow is done.
void end_session(App& app);

// Asks the identity service to forget a refresh token; the outcome is ignored.
void revoke_refresh_token(const Config& config, const std::string& token);

}  // namespace zarn
