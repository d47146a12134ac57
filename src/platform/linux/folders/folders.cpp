/*
 * Joins the program's folder name to GLib's per-user data directory.
 */
#include "platform/folders.h"

#include <glib.h>

namespace zarn::platform {

std::expected<std::filesystem::path, std::string> data_folder() {
  const char* base = g_get_user_data_dir();
  if (base == nullptr || *base == '\0') {
    return std::unexpected(std::string("Could not find the folder for application data."));
  }
  // Only the path is built; the folder may not exist yet.
  return std::filesystem::path(base) / "app.zarn.screenzarn";
}

}  // namespace zarn::platform
