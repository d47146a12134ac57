/*
 * Decides from the raw bytes of one HTTP request whether it is the redirect that a sign-in attempt
 * waits for. decide_callback narrows the request line down to its path and query, and query_value
 * picks single parameters out of the query. A request that is malformed, has another path or
 * carries the wrong state is ignored; past the state check, the result is either a code or a
 * failure text.
 */
#include "account/callback_request.h"

#include <glib.h>

#include <optional>
#include <vector>

namespace zarn {
namespace {

// Returns -1 for anything but a hex digit, which form_decode uses to leave a stray "%" alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Browsers' form decoding: "+" is a space, a "%" without two hex digits stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // For "%2B" this is 2 * 16 + 11 = 43, a "+", which is not decoded again because i moves past
      // it.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Applied after percent-decoding too, since escapes can yield bytes that are not UTF-8.
std::string valid_utf8(std::string_view bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// The first value of each name, in the order of the query.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string key = valid_utf8(form_decode(pair.substr(0, eq)));
    if (key != name) continue;
    // A name without "=" is present with an empty value, unlike a missing name, which gives
    // nullopt.
    return eq == std::string_view::npos ? std::string{} : valid_utf8(form_decode(pair.substr(eq + 1)));
  }
  return std::nullopt;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

bool request_is_complete(std::string_view received) {
  // At the limit the request counts as complete even without a line end, so a sender cannot keep
  // the reading going forever.
  return received.size() >= request_read_limit || received.find('\n') != std::string_view::npos;
}

CallbackDecision decide_callback(std::string_view request, std::string_view state) {
  const std::string text = valid_utf8(request);
  std::string_view line = std::string_view(text).substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::vector<std::string_view> parts = words(line);
  if (parts.size() < 2 || parts[0] != "GET") return {};

  // The request target is only a path and query; the fixed origin makes it an absolute address
  // that g_uri_parse accepts.
  const std::string address = "http://localhost" + std::string(parts[1]);
  GError* error = nullptr;
  // The ENCODED flag keeps the query's escapes, so query_value splits before it decodes:
  // "code=a%26b" gives "a&b" rather than ending at the "&".
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return {};
  }
  const bool right_path = std::string_view(g_uri_get_path(uri)) == "/callback";
  const char* raw_query = g_uri_get_query(uri);
  // Copied because the raw query belongs to uri, which is released next.
  const std::string query = raw_query != nullptr ? raw_query : "";
  g_uri_unref(uri);
  if (!right_path) return {};

  const std::optional<std::string> sent_state = query_value(query, "state");
  // Checked before any error or code is read, so a request with a foreign state cannot end the
  // attempt.
  if (!sent_state || *sent_state != state) return {};
  if (auto description = query_value(query, "error_description")) {
    return {CallbackDecision::Kind::Failure, std::move(*description)};
  }
  if (auto error_name = query_value(query, "error")) return {CallbackDecision::Kind::Failure, std::move(*error_name)};
  if (auto code = query_value(query, "code"); code && !code->empty()) {
    return {CallbackDecision::Kind::Code, std::move(*code)};
  }
  return {CallbackDecision::Kind::Failure, no_code_text};
}

}  // namespace zarn
