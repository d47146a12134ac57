#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zarn::platform {

// Replaces the file's content as one step: a crash or a full disk in the middle
// leaves either the old or the new content, never a truncated file. Errors are
// the operating system's texts.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zarn::platform
