/*
 * Builds the browser sign-in address and talks to the identity service's token and revocation
 * endpoints. Both requests go through post_form, which puts the client id in front of the caller's
 * fields and encodes them with form_body, the same encoder that authorize_url uses for its query.
 * request_tokens then sorts the outcome by status and has read_tokens check the answer strictly,
 * so callers get complete tokens or an error. Nothing is stored between calls.
 */
#include "cloud/identity_client.h"

#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "cloud/http.h"
#include "json/strict_json.h"
#include "zarn/build_config.h"

namespace zarn::cloud {
namespace {

using detail::HttpRequest;
using nlohmann::json;

// Fills in the caller's request, so that its address is still there for status_text afterwards.
// Settings made before the call, such as read_body, are kept. The body is a view of a local string
// and must not be used once this returns.
std::expected<detail::HttpResponse, std::string> post_form(const IdentityConfig& config, const char* path,
                                                           const FormFields& fields, HttpRequest& request) {
  FormFields all;
  all.reserve(fields.size() + 1);
  all.emplace_back("client_id", config.client_id);
  all.insert(all.end(), fields.begin(), fields.end());
  const std::string body = form_body(all);
  request.method = "POST";
  request.url = config.base_url + path;
  request.headers = {"Content-Type: application/x-www-form-urlencoded"};
  request.body = body;
  request.timeout = config.timeout;
  request.redirects = detail::Redirects::Refuse;
  auto response = detail::perform(request);
  if (!response) return std::unexpected(std::move(response.error().text));
  return std::move(*response);
}

// Gives an empty string when the body is not a JSON object or has no "error" string, so a refusal
// without details is still reported as one.
std::string oauth_error_of(std::string_view body) {
  auto value = strict_json::parse(body, detail::answer_limits);
  if (value && value->is_object()) {
    auto error = value->find("error");
    if (error != value->end() && error->is_string()) return error->get<std::string>();
  }
  return {};
}

}  // namespace

IdentityConfig default_identity_config() { return IdentityConfig{zarn::build::identity_url, zarn::build::client_id}; }

std::string form_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The worst case is three characters for each byte, so the string does not have to grow in the
  // loop.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // char may be signed: a byte such as 0xE9 would be negative and index outside the hex table.
    // As unsigned, its halves 14 and 9 give "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string form_body(const FormFields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    // Works as a test for the first pair because each pair writes at least "=", even with an empty
    // name and value.
    if (!body.empty()) body += '&';
    body += form_encode(name);
    body += '=';
    body += form_encode(value);
  }
  return body;
}

std::string code_challenge_s256(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // `bits` takes in bytes at the low end and `count` says how many of its low bits are still
  // unwritten. A first byte of 0x4D (01001101) writes its top six bits, 19, as "T" and leaves two
  // for the next round. Older bits shift out at the top, which does no harm as they are already
  // written.
  unsigned bits = 0;
  int count = 0;
  for (const unsigned char byte : digest) {
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += alphabet[(bits >> count) & 63];
    }
  }
  // The 32 digest bytes are 256 bits: 42 characters use 252, and the last 4 bits are shifted left
  // by 2 to fill the 43rd. No "=" is added.
  if (count > 0) out += alphabet[(bits << (6 - count)) & 63];
  return out;
}

std::string authorize_url(const IdentityConfig& config, std::string_view state, std::string_view code_challenge) {
  const FormFields query = {
      {"response_type", "code"},
      {"client_id", config.client_id},
      {"redirect_uri", std::string(redirect_uri)},
      {"scope", std::string(sign_in_scope)},
      {"state", std::string(state)},
      {"code_challenge", std::string(code_challenge)},
      {"code_challenge_method", "S256"},
  };
  // The query is form-encoded too, so the colons and slashes of the redirect address arrive as %3A
  // and %2F.
  return config.base_url + "/oauth2/authorize?" + form_body(query);
}

std::expected<Tokens, std::string> read_tokens(std::string_view body) {
  auto parsed = strict_json::parse(body, detail::answer_limits);
  if (!parsed) return std::unexpected(parsed.error());
  const json& value = *parsed;
  if (!value.is_object()) return std::unexpected(std::string("the token answer is not a JSON object"));
  constexpr std::string_view record = "the token answer";
  Tokens tokens;
  // Both required strings pass the same checks and are written through a pointer to their field;
  // if both are missing, access_token is the one reported.
  for (auto [key, target] :
       {std::pair{"access_token", &tokens.access_token}, std::pair{"id_token", &tokens.id_token}}) {
    auto member = value.find(key);
    if (member == value.end()) return std::unexpected(strict_json::missing_key(record, key));
    if (!member->is_string()) return std::unexpected(strict_json::wrong_type(record, key, "a string"));
    *target = member->get<std::string>();
  }
  // A missing refresh token leaves the field unset, but one of the wrong type fails the whole
  // answer.
  if (auto refresh = value.find("refresh_token"); refresh != value.end()) {
    if (!refresh->is_string()) return std::unexpected(strict_json::wrong_type(record, "refresh_token", "a string"));
    tokens.refresh_token = refresh->get<std::string>();
  }
  auto expires = value.find("expires_in");
  if (expires == value.end()) return std::unexpected(strict_json::missing_key(record, "expires_in"));
  // Lets 3600 through and turns away -1, 3600.5 and a quoted "3600".
  if (!expires->is_number_unsigned()) {
    return std::unexpected(strict_json::wrong_type(record, "expires_in", "a non-negative integer"));
  }
  tokens.expires_in = expires->get<std::uint64_t>();
  return tokens;
}

std::expected<Tokens, TokenError> request_tokens(const IdentityConfig& config, const FormFields& fields) {
  HttpRequest request;
  auto response = post_form(config, "/oauth2/token", fields, request);
  if (!response) return std::unexpected(TokenError{TokenError::Kind::Failed, std::move(response.error()), {}});
  // Only these two statuses count as the service refusing the grant. A 500, a time-out or an
  // unreadable answer is Failed, so callers can tell a bad grant from a request that went wrong.
  if (response->status == 400 || response->status == 401) {
    return std::unexpected(TokenError{TokenError::Kind::Rejected, detail::status_text(request, *response),
                                      oauth_error_of(response->body)});
  }
  // A redirect is not followed, so it ends here with its own status.
  if (response->status < 200 || response->status >= 300) {
    return std::unexpected(TokenError{TokenError::Kind::Failed, detail::status_text(request, *response), {}});
  }
  // A success status is not enough: an answer without the required keys ends as Failed, with
  // read_tokens' text as the reason.
  auto tokens = read_tokens(response->body);
  if (!tokens) return std::unexpected(TokenError{TokenError::Kind::Failed, std::move(tokens.error()), {}});
  return std::move(*tokens);
}

std::expected<void, std::string> revoke_refresh_token(const IdentityConfig& config, const std::string& token) {
  HttpRequest request;
  // The status alone decides here, so the answer's body is dropped as it arrives.
  request.read_body = false;
  auto response = post_form(config, "/oauth2/revoke", {{"token", token}}, request);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status < 200 || response->status >= 300) {
    return std::unexpected(detail::status_text(request, *response));
  }
  return {};
}

}  // namespace zarn::cloud
