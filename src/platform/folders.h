#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace zarn::platform {

// The per-user folder of the application's files ("app.zarn.screenzarn" inside
// the user's data directory). It is not created here.
std::expected<std::filesystem::path, std::string> data_folder();

// The user's folder of pictures: the desktop's own setting (XDG_PICTURES_DIR in
// user-dirs.dirs), else "Pictures" in the home folder. It may not exist yet.
std::filesystem::path pictures_folder();

}  // namespace zarn::platform
