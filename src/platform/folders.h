#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace zarn::platform {

// The per-user folder of the application's files ("app.zarn.screenzarn" inside
// the user's data directory). It is not created here.
std::expected<std::filesystem::path, std::string> data_folder();

}  // namespace zarn::platform
