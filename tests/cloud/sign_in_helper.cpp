/*
 * Plays the browser's part in signing in to the service. open_form loads a page and picks out its
 * form's action, hidden fields and cookies; submit adds the email, password and button, posts
 * them, and returns the redirect's address without visiting it. sign_in_code starts from a fresh
 * state and verifier and checks the redirect that comes back, and sign_in trades the code for
 * tokens. HTML is read with regular expressions that fit simple pages, not by a full parser.
 */
#include "sign_in_helper.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <regex>
#include <vector>

namespace zarn::cloud::testing {
namespace {

struct Address {
  std::string origin;  // scheme://host:port
  std::string target;  // path and query
};

Address split(std::string_view url) {
  const size_t scheme_end = url.find("://");
  const size_t path = url.find('/', scheme_end == std::string_view::npos ? 0 : scheme_end + 3);
  if (path == std::string_view::npos) return {std::string(url), "/"};
  return {std::string(url.substr(0, path)), std::string(url.substr(path))};
}

std::string html_unescape(std::string text) {
  // "&amp;" has to come last: "&amp;lt;" must end as the text "&lt;", and an earlier "&amp;" would
  // leave it to be unescaped a second time into "<".
  static const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : entities) {
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::strlen(entity), plain);
    }
  }
  return text;
}

std::optional<std::string> attribute(const std::string& tag, const char* name) {
  // The whitespace in front keeps "name" from matching inside "data-name". Only double-quoted
  // values are found; an absent attribute gives nullopt, an empty one an empty string.
  const std::regex pattern(std::string("\\s") + name + "=\"([^\"]*)\"");
  std::smatch match;
  if (!std::regex_search(tag, match, pattern)) return std::nullopt;
  return html_unescape(match[1]);
}

std::string form_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // Both characters are known to be hex digits here, so stoi cannot throw: "%23" becomes "#".
      // A "%" without two such digits after it is copied as it stands.
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The cookies a browser would send next: those it sent, with what the
// answer set replacing or adding to them.
std::string next_cookies(const httplib::Headers& sent, const httplib::Response& answer) {
  std::vector<std::pair<std::string, std::string>> jar;
  auto keep = [&](std::string_view pair) {
    while (pair.starts_with(' ')) pair.remove_prefix(1);
    const size_t eq = pair.find('=');
    // A piece without "=" or without a name is no cookie and is dropped.
    if (eq == std::string_view::npos || eq == 0) return;
    const std::string name(pair.substr(0, eq));
    const std::string value(pair.substr(eq + 1));
    auto it = std::find_if(jar.begin(), jar.end(), [&](const auto& cookie) { return cookie.first == name; });
    if (it != jar.end()) {
      // The cookie keeps its old place and takes the new value. Sent cookies are read first, so
      // what the answer sets wins.
      it->second = value;
    } else {
      jar.emplace_back(name, value);
    }
  };
  for (auto [it, end] = sent.equal_range("Cookie"); it != end; ++it) {
    std::string_view rest = it->second;
    while (!rest.empty()) {
      const size_t semicolon = rest.find(';');
      keep(rest.substr(0, semicolon));
      rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
    }
  }
  for (auto [it, end] = answer.headers.equal_range("Set-Cookie"); it != end; ++it) {
    const std::string_view set = it->second;
    // Only the part before the first semicolon is the cookie; attributes such as Path or HttpOnly
    // are cut off and not acted on.
    keep(set.substr(0, set.find(';')));
  }
  std::string header;
  for (const auto& [name, value] : jar) {
    // With "a=1; b=2" sent and an answer that sets "a=" and "c=3", the result is "b=2; c=3".
    if (value.empty()) continue;  // a cookie cleared
    if (!header.empty()) header += "; ";
    header += name + "=" + value;
  }
  return header;
}

// Loads the page, fills in the form and submits it with the given button.
std::expected<std::string, std::string> submit(const std::string& authorize_url, std::string_view email,
                                               std::string_view password, std::string_view action) {
  // The form is loaded anew for each submission, so its hidden fields and cookies belong together.
  auto form = open_form(authorize_url);
  if (!form) return std::unexpected(form.error());
  httplib::Params params = form->fields;
  params.emplace("email", std::string(email));
  params.emplace("password", std::string(password));
  params.emplace("action", std::string(action));

  httplib::Client client(split(authorize_url).origin);
  client.set_connection_timeout(10);
  client.set_read_timeout(20);
  const std::string& form_action = form->action;
  auto posted = client.Post(form_action, form->headers, params);
  if (!posted) return std::unexpected("the sign-in form was not accepted: " + httplib::to_string(posted.error()));
  // The client does not follow redirects unless told to, so a successful sign-in arrives here as a
  // 302 or 303. Any other status, 200 included, means that the form was refused.
  if (posted->status != 302 && posted->status != 303) {
    std::smatch problem;
    std::string text = posted->body;
    // Prefers the message marked with the class "problem" and falls back to the whole body when
    // there is none.
    if (std::regex_search(posted->body, problem, std::regex("class=\"problem\"[^>]*>([^<]*)<"))) {
      text = html_unescape(problem[1]);
    }
    return std::unexpected("the sign-in form answered " + std::to_string(posted->status) + ": " + text);
  }
  return posted->get_header_value("Location");
}

}  // namespace

std::expected<PageForm, std::string> open_form(const std::string& page_url, const httplib::Headers& headers) {
  const Address page = split(page_url);
  httplib::Client client(page.origin);
  client.set_connection_timeout(10);
  client.set_read_timeout(20);
  // Addresses go out as given, the way a browser sends them.
  client.set_url_encode(false);
  auto got = client.Get(page.target, headers);
  if (!got) return std::unexpected("the page did not load: " + httplib::to_string(got.error()));
  if (got->status != 200) return std::unexpected("the page answered " + std::to_string(got->status) + ": " + got->body);
  std::smatch form;
  const std::string& html = got->body;
  // The lazy match ends at the first closing tag, so on a page with several forms only the first
  // is used.
  if (!std::regex_search(html, form, std::regex("<form[^>]*>[\\s\\S]*?</form>"))) {
    return std::unexpected("the page has no form");
  }
  const std::string form_html = form[0];
  const std::string form_tag = form_html.substr(0, form_html.find('>') + 1);
  PageForm result;
  // A form without an action posts back to the address of its own page, as in a browser.
  result.action = attribute(form_tag, "action").value_or(page.target);
  const std::regex input("<input[^>]*>");
  for (auto it = std::sregex_iterator(form_html.begin(), form_html.end(), input); it != std::sregex_iterator(); ++it) {
    const std::string tag = (*it)[0];
    auto name = attribute(tag, "name");
    // Visible inputs are left for the caller to fill in, so only hidden ones are taken. One
    // without a value is sent as empty.
    if (name && attribute(tag, "type") == "hidden") result.fields.emplace(*name, attribute(tag, "value").value_or(""));
  }
  const std::string cookies = next_cookies(headers, *got);
  // The cookies travel with the form, so that the post is seen as coming from the same visit that
  // loaded the page.
  if (!cookies.empty()) result.headers.emplace("Cookie", cookies);
  return result;
}

httplib::Result send_form(const std::string& base_url, const PageForm& form, const httplib::Params& fields,
                          const httplib::Headers& headers) {
  httplib::Client client(base_url);
  client.set_connection_timeout(10);
  client.set_read_timeout(30);
  client.set_url_encode(false);
  httplib::Params all = form.fields;
  // Params can hold a name more than once, so a field that repeats a hidden one is added beside it
  // and does not replace it. The headers below behave the same way.
  all.insert(fields.begin(), fields.end());
  httplib::Headers all_headers = form.headers;
  all_headers.insert(headers.begin(), headers.end());
  return client.Post(form.action, all_headers, all);
}

std::string random_hex64() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // The low four bits of each draw pick one hex digit.
  for (int i = 0; i < 64; ++i) out += digits[engine() & 15];
  return out;
}

std::optional<std::string> query_param(std::string_view url, std::string_view name) {
  const size_t query = url.find('?');
  if (query == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(query + 1);
  // The fragment is cut off first, so "?code=1#x" gives "1" and not "1#x".
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const size_t eq = pair.find('=');
    // Names are decoded before they are compared, and the first match wins. In "?code=a%2Bb&state"
    // the code is "a+b" and the state is an empty string, while a name that does not occur gives
    // nullopt.
    if (form_decode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
  }
  return std::nullopt;
}

std::expected<std::string, std::string> browser_sign_in(const std::string& authorize_url, std::string_view email,
                                                        std::string_view password) {
  return submit(authorize_url, email, password, "sign-in");
}

std::expected<std::string, std::string> browser_cancel_sign_in(const std::string& authorize_url) {
  // Email and password go out empty; the "cancel" action is what tells the service which button
  // was pressed.
  return submit(authorize_url, "", "", "cancel");
}

std::expected<SignInCode, std::string> sign_in_code(const IdentityConfig& config, std::string_view email,
                                                    std::string_view password) {
  // State and verifier are drawn separately. Sixty-four hex digits fit the 43 to 128 characters
  // that PKCE allows for a verifier, and only its hash goes into the authorize address.
  SignInCode result{random_hex64(), random_hex64(), {}};
  auto location =
      browser_sign_in(authorize_url(config, result.state, code_challenge_s256(result.verifier)), email, password);
  if (!location) return std::unexpected(location.error());
  // The added "?" makes sure the address ends there, so a longer path that merely starts like
  // redirect_uri is refused.
  if (!location->starts_with(std::string(redirect_uri) + "?")) {
    return std::unexpected("redirected to an unexpected address: " + *location);
  }
  // An error is looked for before the state and the code, so that a refusal is reported in the
  // service's own words and not as a missing code.
  if (auto error = query_param(*location, "error")) {
    return std::unexpected("the service refused the sign-in: " + *error + " " +
                           query_param(*location, "error_description").value_or(""));
  }
  if (query_param(*location, "state") != result.state) return std::unexpected("the state came back changed");
  auto code = query_param(*location, "code");
  if (!code || code->empty()) return std::unexpected("the redirect has no code: " + *location);
  result.code = *code;
  return result;
}

std::expected<Tokens, std::string> sign_in(const IdentityConfig& config, std::string_view email,
                                           std::string_view password) {
  auto code = sign_in_code(config, email, password);
  if (!code) return std::unexpected(code.error());
  // The redirect address has to be the same one the code was issued for, and the verifier lets the
  // service check it against the hash sent earlier.
  auto tokens = request_tokens(config, {{"grant_type", "authorization_code"},
                                        {"code", code->code},
                                        {"redirect_uri", std::string(redirect_uri)},
                                        {"code_verifier", code->verifier}});
  if (!tokens) return std::unexpected("the code exchange failed: " + tokens.error().text);
  return *tokens;
}

}  // namespace zarn::cloud::testing
