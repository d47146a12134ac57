/*
 * Asks GLib for the user's data and pictures directories and turns the answers into paths; nothing
 * is created on disk.
 */
#include "platform/folders.h"

#include <glib.h>

namespace zarn::platform {

std::expected<std::filesystem::path, std::string> data_folder() {
  const char* base = g_get_user_data_dir();
  // An empty base would yield a relative path, resolved against the working directory.
  if (base == nullptr || *base == '\0') {
    return std::unexpected(std::string("Could not find the folder for application data."));
  }
  return std::filesystem::path(base) / "app.zarn.screenzarn";
}

std::filesystem::path pictures_folder() {
  // GLib reads user-dirs.dirs; without the key it answers nothing.
  if (const char* set = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES); set != nullptr && *set != '\0') {
    return set;
  }
  return std::filesystem::path(g_get_home_dir()) / "Pictures";
}

}  // namespace zarn::platform
