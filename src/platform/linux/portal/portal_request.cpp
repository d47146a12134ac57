#include "platform/linux/portal/portal_request.h"

#include <unistd.h>

#include <atomic>

namespace zarn::platform::portal {

std::string next_token() {
  static std::atomic<unsigned> counter = 0;
  return "zarn" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the ':'
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(portal_path) + "/request/" + sender + "/" + token;
}

GVariantBuilder* options_with_token(const std::string& token) {
  GVariantBuilder* options = g_variant_builder_new(G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return options;
}

}  // namespace zarn::platform::portal
