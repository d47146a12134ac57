/*
 * Opens web addresses in the user's browser through GIO, in one of two ways. Both first pass the
 * address through is_web_address and start nothing if it is refused. The plain way gives the
 * address itself to the default handler; the private way gives a browser the file address of a
 * ForwardingPage and returns that page to the caller.
 */
#include "opener/gio_link_opener.h"

#include <gio/gio.h>

#include "opener/forwarding_page.h"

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

std::expected<std::unique_ptr<platform::PrivateOpening>, std::string> GioLinkOpener::open_privately(
    const std::string& url) {
  if (!is_web_address(url)) return std::unexpected(std::string(not_a_web_address));
  auto page = ForwardingPage::write(url);
  if (!page) return std::unexpected(page.error());
  // The web browser, not whatever opens local HTML files: that may be an editor.
  GAppInfo* browser = g_app_info_get_default_for_uri_scheme("https");
  if (browser == nullptr) browser = g_app_info_get_default_for_uri_scheme("http");
  if (browser == nullptr) return std::unexpected(std::string("Could not open the browser: no browser is set up"));
  const std::string page_url = (*page)->file_url();
  // The list only borrows the characters of page_url, which must therefore outlive the launch;
  // g_list_free frees the nodes alone.
  GList* uris = g_list_append(nullptr, const_cast<char*>(page_url.c_str()));
  GError* error = nullptr;
  const bool launched = g_app_info_launch_uris(browser, uris, nullptr, &error);
  g_list_free(uris);
  g_object_unref(browser);
  if (!launched) {
    std::string text = "Could not open the browser: ";
    text += error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(text);
  }
  // The caller must keep this until the browser has read the page, because destroying it unlinks
  // the file.
  return std::unique_ptr<platform::PrivateOpening>(std::move(*page));
}

}  // namespace zarn::linux_opener
