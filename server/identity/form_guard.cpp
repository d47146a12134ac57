/*
 * Ties a posted form to the browser that was given the page, by comparing a cookie with a hidden
 * field. field_for runs while a page is built: it reuses the browser's token or sets a new one,
 * and returns the input that repeats it. check runs on the post and judges the Origin before the
 * tokens. The server stores no token, so the cookie alone links the two calls.
 */
#include "identity/form_guard.h"

#include <algorithm>
#include <cctype>

#include "base/crypto.h"
#include "http/http_util.h"

namespace zarn::server {
namespace {

constexpr std::string_view token_field = "form_token";
constexpr std::size_t token_bytes = 32;
// 32 bytes are 256 bits; at 6 bits a character, 42 characters hold 252, so the unpadded text takes
// 43.
constexpr std::size_t token_length = 43;  // of token_bytes in base64url

bool well_formed(std::string_view token) {
  return token.size() == token_length && std::all_of(token.begin(), token.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string origin_of(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  // An Origin of "null" has no scheme, comes back unchanged and so does not match an http or https
  // address.
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t authority_end = url.find_first_of("/?#", scheme_end + 3);
  std::string origin(url.substr(0, authority_end));
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  const std::string_view scheme = std::string_view(origin).substr(0, scheme_end);
  const std::string_view default_port = scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
  if (!default_port.empty() && origin.ends_with(default_port)) origin.resize(origin.size() - default_port.size());
  return origin;
}

FormGuard::FormGuard(std::string_view public_url)
    : origin_(origin_of(public_url)),
      cookie_name_(public_url.starts_with("https://") ? "__Host-zarn_form" : "zarn_form"),
      secure_(public_url.starts_with("https://")) {}

std::string FormGuard::field_for(const HttpRequest& page, HttpResponse& res) const {
  auto token = cookie(page, cookie_name_);
  // check demands the same shape, so a cookie it would refuse is replaced here; otherwise the
  // browser could never get a form accepted.
  if (!token || !well_formed(*token)) {
    token = random_token(token_bytes);
    // For the browser's session: the token guards forms, it signs nobody in.
    std::string set = cookie_name_ + "=" + *token + "; Path=/; HttpOnly; SameSite=Lax";
    if (secure_) set += "; Secure";
    res.set_header("Set-Cookie", std::move(set));
  }
  return "<input type=\"hidden\" name=\"" + std::string(token_field) + "\" value=\"" + html_escape(*token) + "\">";
}

FormCheck FormGuard::check(const HttpRequest& post) const {
  const std::size_t origins = post.header_count("Origin");
  if (origins > 1 || (origins == 1 && origin_of(trimmed(*post.header("Origin"))) != origin_)) {
    return FormCheck::ForeignOrigin;
  }
  const auto own = cookie(post, cookie_name_);
  const auto sent = first_value(post.params, token_field);
  // Checking the cookie's shape covers the field too, since the two must be equal. It also keeps
  // an empty cookie from matching an empty field.
  if (!own || !sent || !well_formed(*own) || !same_secret(*own, *sent)) return FormCheck::NoToken;
  return FormCheck::Accepted;
}

void foreign_form_answer(HttpResponse& res) {
  html_answer(res, 403, "Not accepted",
              "<h1>Not accepted</h1><p class=\"problem\" role=\"alert\">This form was sent from another site, so "
              "it was not accepted.</p><p>To sign in, start again from Screen ZARN or from "
              "<a href=\"/dashboard\">your captures</a>.</p>");
}

}  // namespace zarn::server
