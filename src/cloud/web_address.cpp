/*
 * Reduces an address to its scheme, host and port, so that two addresses can be compared by site.
 * web_origin lets curl parse the text and reads the parts back through part_of, which copies each
 * one and frees curl's own.
 */
#include "cloud/web_address.h"

#include <curl/curl.h>

#include <memory>

namespace zarn::cloud {
namespace {

struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

std::optional<std::string> part_of(CURLU* handle, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

std::optional<std::string> web_origin(std::string_view address) {
  // curl's own reading of an address is the one the requests use.
  UrlHandle handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(address);
  // c_str() ends at the first zero byte for curl, which would then judge only the text before it.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto scheme = part_of(handle.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  const auto host = part_of(handle.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  std::string origin = *scheme + "://" + *host;
  // With flags 0 curl reports a port only when the address names one.
  if (const auto port = part_of(handle.get(), CURLUPART_PORT)) origin += ":" + *port;
  return origin;
}

}  // namespace zarn::cloud
