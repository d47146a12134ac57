#include "http/answer_headers.h"

namespace zarn::server {
namespace {

// A year: long enough that a browser which saw the service once keeps to
// https between visits. Subdomains are left out, as they may be someone else's.
constexpr std::string_view transport_security = "max-age=31536000";

}  // namespace

HeaderList every_answer_headers(std::string_view public_url) {
  HeaderList headers = {{"X-Content-Type-Options", "nosniff"}};
  // Never over a plain http address: a browser that kept the header would
  // refuse to reach the service there.
  if (public_url.starts_with("https://")) headers.emplace_back("Strict-Transport-Security", transport_security);
  return headers;
}

}  // namespace zarn::server
