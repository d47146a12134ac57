// One blocking HTTP request on libcurl, with the settings every request of the
// cloud client shares. Internal to the cloud client.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict_json.h"

namespace zarn::cloud::detail {

// The services' answers are small records: a few levels and a few dozen
// values. A hostile or broken service's answer of millions of values, which
// would cost the program many times its size in memory, is refused unread.
inline constexpr strict_json::Limits answer_limits{.max_depth = 8, .max_values = 4096};

// Whether an answer that points elsewhere (3xx with Location) is followed.
// Requests that carry a grant or a token refuse: a redirect would hand the
// secret to whatever host the answer names.
enum class Redirects { Follow, Refuse };

struct HttpRequest {
  std::string method;                    // GET, POST, PUT or DELETE
  std::string url;                       // absolute address
  std::vector<std::string> headers;      // "Name: value"
  std::optional<std::string_view> body;  // sent with its length when present
  std::chrono::milliseconds timeout{20'000};
  bool read_body = true;  // false: the answer's body is discarded
  Redirects redirects = Redirects::Follow;
  // A PEM file of the only roots to trust; empty: the system's store.
  std::string trusted_roots_file;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::string effective_url;  // the address that gave the answer
  long redirects = 0;
};

// Largest answer body that is kept; a longer one fails the request.
inline constexpr std::size_t max_response_body = 64u << 20;

// A request that got no answer. Unreachable: the service could not be reached
// or did not answer in time (no route, refused, reset, time-out), so the same
// request may work later; Refused: anything else (a certificate not trusted,
// too many redirects, an answer too long).
struct HttpFailure {
  enum class Kind { Unreachable, Refused };
  Kind kind = Kind::Refused;
  std::string text;  // the client's own description, prefixed with the address
};

// Performs the request with a new handle: overall time limit, no proxy, at most
// 5 redirects (when followed at all), http and https only, never from an https
// start to http, verified TLS.
std::expected<HttpResponse, HttpFailure> perform(const HttpRequest& request);

// "{address}: status code {n}", plus " (redirected from {first})" after redirects.
std::string status_text(const HttpRequest& request, const HttpResponse& response);

}  // namespace zarn::cloud::detail
