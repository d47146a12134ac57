#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/credential_store.h"

namespace zarn {

// The refresh token lives in the system's password store, cut into pieces when
// it is longer than one entry of some stores takes.
inline constexpr const char* session_account = "session";
inline constexpr const char* piece_marker_prefix = "zarn-pieces:";
inline constexpr std::size_t piece_length = 1000;  // Unicode scalar values
inline constexpr std::size_t max_pieces = 16;
inline constexpr const char* session_too_long = "The session is too long to save.";
inline constexpr const char* no_password_store = "No password store is available.";

// "session.1" ... "session.16".
std::string piece_account(std::size_t index);
// The number of pieces a marker announces, when the text is a marker with 1 to 16 pieces.
std::optional<std::size_t> piece_count(const std::string& value);
// The value cut into pieces of piece_length characters; a value that fits is one piece.
std::vector<std::string> cut_into_pieces(const std::string& value);

// A missing store (no service wired in) reads as empty and refuses writes.
std::expected<void, std::string> save_refresh_token(platform::CredentialStore* store, const std::string& value);
std::optional<std::string> load_refresh_token(platform::CredentialStore* store);
void delete_refresh_token(platform::CredentialStore* store);

inline std::expected<void, std::string> save_refresh_token(App& app, const std::string& value) {
  return save_refresh_token(app.services.credentials, value);
}
inline std::optional<std::string> load_refresh_token(App& app) { return load_refresh_token(app.services.credentials); }
inline void delete_refresh_token(App& app) { delete_refresh_token(app.services.credentials); }

}  // namespace zarn
