/*
 * Builds the addresses of objects and the two kinds of signed permission a client gets: form
 * fields for an upload and a link for a download. Both derive a scope from the given time and
 * region, build the text to sign, and sign it with a key derived from the secret through a chain
 * of HMACs. The results depend only on the arguments, including the time, and nothing is sent.
 * Store and signer must arrive at the same bytes, so encoding, order and normalisation are part of
 * the contract.
 */
#include "files/s3_signing.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/crypto.h"

namespace zarn::server::s3 {
namespace {

constexpr std::string_view algorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view service = "s3";

// The parts of the endpoint that signing needs, normalised as a URL parser
// would (and as the SDK sees them): lower-case scheme and host, no default port.
struct Endpoint {
  std::string origin;  // scheme://host[:port]
  std::string host;    // host[:port], the Host header
  std::string path;    // "" or "/prefix", without a trailing "/"
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Without a scheme, https is assumed. "Store:443/base/" gives the host "store" and the path
// "/base"; the path keeps its case, as paths are case-sensitive.
Endpoint parse_endpoint(std::string_view endpoint) {
  Endpoint out;
  std::string scheme = "https";
  if (const auto colon = endpoint.find("://"); colon != std::string_view::npos) {
    scheme = lower(endpoint.substr(0, colon));
    endpoint.remove_prefix(colon + 3);
  }
  const auto slash = endpoint.find('/');
  out.host = lower(endpoint.substr(0, slash));
  if (slash != std::string_view::npos) out.path = std::string(endpoint.substr(slash));
  while (!out.path.empty() && out.path.back() == '/') out.path.pop_back();
  const std::string_view default_port = scheme == "http" ? ":80" : scheme == "https" ? ":443" : "";
  // HTTP clients leave the default port out of the Host header, and the host is signed, so keeping
  // it here would make the signatures differ.
  if (!default_port.empty() && out.host.ends_with(default_port)) out.host.resize(out.host.size() - default_port.size());
  out.origin = scheme + "://" + out.host;
  return out;
}

std::string object_path(const Endpoint& endpoint, std::string_view bucket, std::string_view key) {
  // The key's slashes stay as path separators, while one in the bucket name would be encoded.
  // presign_get() both signs this path and puts it in the link, so the two cannot differ.
  return endpoint.path + "/" + uri_encode(bucket, Slashes::Encoded) + "/" + uri_encode(key, Slashes::Kept);
}

std::tm utc(std::int64_t unix_seconds) {
  const auto time = static_cast<std::time_t>(unix_seconds);
  std::tm out{};
  // The _r form writes into the caller's storage, where gmtime would share one buffer between
  // threads.
  gmtime_r(&time, &out);
  return out;
}

std::string format_time(std::int64_t unix_seconds, const char* format) {
  const std::tm tm = utc(unix_seconds);
  char text[32];
  // The longest format used here gives 20 characters for a four-digit year, which fits. strftime
  // returns 0 when the text does not fit, and the result is then empty.
  const size_t n = std::strftime(text, sizeof text, format, &tm);
  return std::string(text, n);
}

std::string amz_date(std::int64_t unix_seconds) { return format_time(unix_seconds, "%Y%m%dT%H%M%SZ"); }

// What one signature covers: a day, a region, the service.
struct Scope {
  std::string date;  // YYYYMMDD
  std::string text;  // date/region/s3/aws4_request
};

Scope scope_of(std::int64_t now_unix, std::string_view region) {
  Scope scope;
  // The day must agree with the X-Amz-Date sent along, so callers take both from the same now_unix
  // rather than reading a clock twice.
  scope.date = format_time(now_unix, "%Y%m%d");
  scope.text = scope.date + "/" + std::string(region) + "/" + std::string(service) + "/aws4_request";
  return scope;
}

std::string signing_key(const Credentials& credentials, const Scope& scope, std::string_view region) {
  // Each step's raw digest is the key of the next, in the fixed order of day, region, service and
  // terminator. The key thus fits one day and region only, and hexadecimal is used just for the
  // final signature.
  std::string key = hmac_sha256("AWS4" + credentials.secret_access_key, scope.date);
  key = hmac_sha256(key, region);
  key = hmac_sha256(key, service);
  return hmac_sha256(key, "aws4_request");
}

std::string sign_hex(const Credentials& credentials, const Scope& scope, std::string_view region,
                     std::string_view text) {
  return to_hex(hmac_sha256(signing_key(credentials, scope, region), text));
}

// name=value&... in the given order; names and values are already encoded.
std::string join_query(const std::vector<std::pair<std::string, std::string>>& query) {
  std::string out;
  for (const auto& [name, value] : query) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

}  // namespace

std::string uri_encode(std::string_view text, Slashes slashes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (slashes == Slashes::Kept && c == '/')) {
      out += ch;
    } else {
      out += '%';
      // The two halves of the byte become upper-case digits, as SigV4 requires: "/" is 0x2F, so
      // hex[2] and hex[15] give "%2F".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string endpoint_origin(const Location& location) { return parse_endpoint(location.endpoint).origin; }

std::string object_url(const Location& location, std::string_view key) {
  const Endpoint endpoint = parse_endpoint(location.endpoint);
  return endpoint.origin + object_path(endpoint, location.bucket, key);
}

PostTarget sign_post_policy(const Credentials& credentials, const Location& location, std::string_view key,
                            std::string_view content_type, SizeRange sizes, std::int64_t now_unix,
                            std::int64_t lifetime_seconds) {
  const Scope scope = scope_of(now_unix, location.region);
  const std::string credential = credentials.access_key_id + "/" + scope.text;

  PostTarget target;
  const Endpoint endpoint = parse_endpoint(location.endpoint);
  // The address stops at the bucket; a form upload names its object in the "key" field instead.
  target.url = endpoint.origin + endpoint.path + "/" + uri_encode(location.bucket, Slashes::Encoded);

  // Every field but the policy and its signature is also an exact-match
  // condition, in the order the SDK lists them.
  target.fields = {
      {"Content-Type", std::string(content_type)}, {"bucket", location.bucket},
      {"X-Amz-Algorithm", std::string(algorithm)}, {"X-Amz-Credential", credential},
      {"X-Amz-Date", amz_date(now_unix)},
  };
  if (!credentials.session_token.empty()) target.fields.emplace_back("X-Amz-Security-Token", credentials.session_token);
  target.fields.emplace_back("key", std::string(key));

  nlohmann::ordered_json conditions = nlohmann::ordered_json::array();
  // Both bounds are inclusive, and the store itself enforces them on the uploaded file.
  conditions.push_back({"content-length-range", sizes.min, sizes.max});
  // Must run before Policy and X-Amz-Signature are added, since neither can be a condition within
  // the policy. A field added above gets its condition here without further work.
  for (const auto& [name, value] : target.fields) {
    nlohmann::ordered_json condition = nlohmann::ordered_json::object();
    condition[name] = value;
    conditions.push_back(std::move(condition));
  }
  nlohmann::ordered_json policy = nlohmann::ordered_json::object();
  policy["expiration"] = format_time(now_unix + lifetime_seconds, "%Y-%m-%dT%H:%M:%SZ");
  policy["conditions"] = std::move(conditions);
  // Invalid UTF-8 is replaced instead of making dump() throw. The signature is made over this
  // base64 text, not the JSON, so the same string must go into the Policy field.
  const std::string encoded = base64(policy.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));

  target.fields.emplace_back("Policy", encoded);
  target.fields.emplace_back("X-Amz-Signature", sign_hex(credentials, scope, location.region, encoded));
  return target;
}

// The signed response-content-type makes the store answer with that type whatever the object was
// stored as, and the holder of the link cannot change it.
std::string presign_get(const Credentials& credentials, const Location& location, std::string_view key,
                        std::string_view content_type, std::int64_t now_unix, std::int64_t lifetime_seconds) {
  const Scope scope = scope_of(now_unix, location.region);
  const std::string date = amz_date(now_unix);
  const Endpoint endpoint = parse_endpoint(location.endpoint);
  const std::string path = object_path(endpoint, location.bucket, key);

  // The SDK's parameters, including its content hash and operation name.
  std::vector<std::pair<std::string, std::string>> query = {
      {"X-Amz-Algorithm", std::string(algorithm)},
      {"X-Amz-Content-Sha256", "UNSIGNED-PAYLOAD"},
      {"X-Amz-Credential", credentials.access_key_id + "/" + scope.text},
      {"X-Amz-Date", date},
      {"X-Amz-Expires", std::to_string(lifetime_seconds)},
      {"X-Amz-SignedHeaders", "host"},
      {"response-content-type", std::string(content_type)},
      {"x-id", "GetObject"},
  };
  if (!credentials.session_token.empty()) query.emplace_back("X-Amz-Security-Token", credentials.session_token);
  // Encoding comes before sorting because SigV4 orders the encoded names, and join_query() adds no
  // encoding of its own.
  for (auto& [name, value] : query) {
    name = uri_encode(name, Slashes::Encoded);
    value = uri_encode(value, Slashes::Encoded);
  }
  // Plain byte order puts upper case first: the "X-Amz-" names, then "response-content-type", then
  // "x-id".
  std::ranges::sort(query);

  // The empty line after the host ends the list of headers; the lines after it name the signed
  // headers and stand in for the body's hash. Each newline counts, as the store rebuilds and
  // hashes the same text.
  const std::string canonical_request =
      "GET\n" + path + "\n" + join_query(query) + "\nhost:" + endpoint.host + "\n\nhost\nUNSIGNED-PAYLOAD";
  const std::string string_to_sign =
      std::string(algorithm) + "\n" + date + "\n" + scope.text + "\n" + sha256_hex(canonical_request);
  const std::string signature = sign_hex(credentials, scope, location.region, string_to_sign);

  // Added only after signing, because a signature cannot cover itself; the store leaves it out
  // when it rebuilds the query.
  query.emplace_back("X-Amz-Signature", signature);
  std::ranges::sort(query);
  return endpoint.origin + path + "?" + join_query(query);
}

}  // namespace zarn::server::s3
