#include "platform/linux/portal/portal_backends.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <ranges>

namespace zarn::platform::portal {
namespace {

std::vector<std::string> list_value(GKeyFile* file, const char* key) {
  std::vector<std::string> values;
  gchar** list = g_key_file_get_string_list(file, "portal", key, nullptr, nullptr);
  if (list == nullptr) return values;
  for (gchar** item = list; *item != nullptr; ++item)
    if (**item != '\0') values.emplace_back(*item);
  g_strfreev(list);
  return values;
}

bool same_without_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::vector<PortalBackend> read_portal_backends(const std::filesystem::path& folder) {
  std::vector<PortalBackend> backends;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".portal") continue;
    GKeyFile* file = g_key_file_new();
    if (g_key_file_load_from_file(file, entry.path().c_str(), G_KEY_FILE_NONE, nullptr))
      backends.push_back(PortalBackend{list_value(file, "Interfaces"), list_value(file, "UseIn")});
    g_key_file_free(file);
  }
  return backends;
}

bool desktop_backend_has(const std::vector<PortalBackend>& backends, std::string_view current_desktops,
                         std::string_view interface) {
  for (const auto part : std::views::split(current_desktops, ':')) {
    const std::string_view desktop(part.begin(), part.end());
    if (desktop.empty()) continue;
    for (const PortalBackend& backend : backends) {
      const bool meant =
          std::ranges::any_of(backend.use_in, [&](const auto& d) { return same_without_case(d, desktop); });
      if (meant && std::ranges::find(backend.interfaces, interface) != backend.interfaces.end()) return true;
    }
  }
  return false;
}

bool desktop_portal_has(std::string_view interface) {
  const char* folder = std::getenv("XDG_DESKTOP_PORTAL_DIR");
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktops == nullptr) return false;
  return desktop_backend_has(read_portal_backends(folder != nullptr ? folder : "/usr/share/xdg-desktop-portal/portals"),
                             desktops, interface);
}

}  // namespace zarn::platform::portal
