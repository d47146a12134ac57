#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zarn::platform {

// Why a file gave no content.
struct FileReadError {
  // Missing: nothing at the path, the usual first start; Refused: anything else.
  enum class Kind { Missing, Refused };
  Kind kind = Kind::Refused;
  // The operating system's text, or what the path names instead of a regular file.
  std::string text;
};

// The content of the regular file at the path (links followed), at most
// max_bytes of it. Opening never waits, so a named pipe without a writer is
// refused at once like every other kind of file that is not regular (a
// device, a folder, a socket): none of them is read. A file larger than
// max_bytes is refused too, and read no further than one byte past the limit.
std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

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
