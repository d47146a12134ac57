// zarn-s3-probe: runs the service's object-store pieces on one request read as
// JSON from stdin and prints the outcome as JSON, so that the tests under
// tests/server/s3/ can hold them against the AWS SDK and an S3 emulator.
//
//   {"op": "sign", "endpoint", "region", "bucket", "key", "content_type",
//    "bytes", "now", "lifetime"}          -> {"post": {"url", "fields": [[name, value]...]}, "get": url}
//   {"op": "size", "endpoint", "region", "bucket", "key"}    -> {"size": n or null}
//   {"op": "start", "endpoint", "region", "bucket", "key", "count"}
//                                          -> {"start": {"size", "hex"} or null}
//   {"op": "remove", "endpoint", "region", "bucket", "key"}  -> {"removed": true}
//
// Credentials come through load_s3_credentials: from "credentials_file" when
// the request names one, else from the AWS_* environment. Any failure prints
// {"error": text}; exit status 2 means the request itself was malformed.
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "files/s3_objects.h"
#include "files/s3_signing.h"

namespace {

using nlohmann::json;
using namespace zarn::server::s3;

json run(const json& request) {
  auto credentials = load_s3_credentials(request.value("credentials_file", std::string()));
  if (!credentials) return {{"error", credentials.error()}};
  const Location location{request.at("endpoint").get<std::string>(), request.at("region").get<std::string>(),
                          request.at("bucket").get<std::string>()};
  const std::string op = request.at("op").get<std::string>();
  const std::string key = request.at("key").get<std::string>();

  if (op == "sign") {
    const auto now = request.at("now").get<std::int64_t>();
    const auto lifetime = request.at("lifetime").get<std::int64_t>();
    const auto bytes = request.at("bytes").get<std::uint64_t>();
    const PostTarget post = sign_post_policy(*credentials, location, key, request.at("content_type").get<std::string>(),
                                             SizeRange{bytes, bytes}, now, lifetime);
    return {{"post", {{"url", post.url}, {"fields", post.fields}}},
            {"get",
             presign_get(*credentials, location, key, request.at("content_type").get<std::string>(), now, lifetime)}};
  }

  const ObjectClient client(*credentials, location, Timeouts{});
  if (op == "size") {
    auto size = client.object_size(key);
    if (!size) return {{"error", size.error()}};
    return {{"size", *size ? json(**size) : json(nullptr)}};
  }
  if (op == "start") {
    auto start = client.object_start(key, request.at("count").get<std::size_t>());
    if (!start) return {{"error", start.error()}};
    if (!*start) return {{"start", nullptr}};
    constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : (*start)->bytes) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    return {{"start", {{"size", (*start)->size}, {"hex", hex}}}};
  }
  if (op == "remove") {
    auto removed = client.remove(key);
    if (!removed) return {{"error", removed.error()}};
    return {{"removed", true}};
  }
  throw std::invalid_argument("unknown op " + op);
}

}  // namespace

int main() {
  try {
    const json request = json::parse(std::string(std::istreambuf_iterator<char>(std::cin), {}));
    std::cout << run(request).dump() << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "zarn-s3-probe: " << error.what() << "\n";
    return 2;
  }
}
