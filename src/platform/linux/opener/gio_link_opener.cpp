#include "opener/gio_link_opener.h"

#include <gio/gio.h>

namespace zarn::linux_opener {

bool is_web_address(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  bool web = scheme != nullptr &&
             (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) && host != nullptr &&
             *host != '\0';
  g_uri_unref(uri);
  return web;
}

std::expected<void, std::string> GioLinkOpener::open(const std::string& url) {
  if (!is_web_address(url)) return std::unexpected(std::string(not_a_web_address));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = "Could not open the browser: ";
    text += error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace zarn::linux_opener
