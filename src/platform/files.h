#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zarn::platform {

// Replaces the file's content as one step: a crash or a full disk in the middle
// leaves either the old or the new content, never a truncated file. A path that
// is a symbolic link keeps its link: the file it points to gets the content.
// When the folder refuses a new file but the file itself may be written, the
// file is truncated and written in place (the one case where a crash can leave
// it short). Errors are the operating system's texts.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Removes what replace_file calls on this path left behind when the process
// died in the middle of one. Call it before the first replace_file, while no
// other call on the same path can be running.
void remove_replacement_leftovers(const std::filesystem::path& path);

}  // namespace zarn::platform
