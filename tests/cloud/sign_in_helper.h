// Signing in to a zarn-cloud without a browser: the test plays the browser's
// part (opens the sign-in page, fills in the form, submits it) over plain HTTP.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/identity_client.h"

namespace zarn::cloud::testing {

// The browser's part: GET the authorize address, fill in e-mail and password in
// the page's form (keeping its hidden fields), POST it, and answer the address
// the service redirected to: the client's callback with code and state, or with
// error and error_description. The error says what went wrong on the way (for
// example a page without a form, or a refused password: no redirect).
std::expected<std::string, std::string> browser_sign_in(const std::string& authorize_url, std::string_view email,
                                                        std::string_view password);

// Like browser_sign_in, but presses the page's Cancel button instead.
std::expected<std::string, std::string> browser_cancel_sign_in(const std::string& authorize_url);

// A query parameter of an address, form-decoded; the first one of that name.
std::optional<std::string> query_param(std::string_view url, std::string_view name);

// A sign-in up to the code: fresh verifier and state, the browser's part, and
// the code read from the redirect (its state checked).
struct SignInCode {
  std::string verifier;
  std::string state;
  std::string code;
};
std::expected<SignInCode, std::string> sign_in_code(const IdentityConfig& config, std::string_view email,
                                                    std::string_view password);

// A whole sign-in: sign_in_code, then the code exchanged with request_tokens.
std::expected<Tokens, std::string> sign_in(const IdentityConfig& config, std::string_view email,
                                           std::string_view password);

// 64 random lower-case hex digits (a verifier or a state).
std::string random_hex64();

}  // namespace zarn::cloud::testing
