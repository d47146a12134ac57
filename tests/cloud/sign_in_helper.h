// Signing in to a zarn-cloud without a browser: the test plays the browser's
// part (opens the sign-in page, fills in the form, submits it) over plain HTTP.
#pragma once

#include <httplib.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/identity_client.h"

namespace zarn::cloud::testing {

// The first form of a page, as a browser would send it back: where it posts,
// its hidden fields as the page set them, and a Cookie header with what the
// page set and what was sent to load it. The caller adds the visible fields.
struct PageForm {
  std::string action;  // a path of the page's service
  httplib::Params fields;
  httplib::Headers headers;
};
// `page_url` is a whole address; `headers` go with the GET (a session cookie).
std::expected<PageForm, std::string> open_form(const std::string& page_url, const httplib::Headers& headers = {});
// Posts the form to the service at `base_url` with the fields added to its
// own and the headers to its cookie.
httplib::Result send_form(const std::string& base_url, const PageForm& form, const httplib::Params& fields,
                          const httplib::Headers& headers = {});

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
