#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zarn::platform {

// Why a file gave no content.
struct FileReadError {
  // Missing: nothing at the path, the usual first start; Refused: anything else.
  enum class Kind { Missing, Refused };
  Kind kind = Kind::Refused;
  // The operating system's text, or what the path names instead of a regular file.
  std::string text;
};

// Whether a symbolic link at the path's last part is followed. Files only this
// program writes refuse one: a link there was put by someone else.
enum class Links { Follow, Refuse };

// The content of the regular file at the path (links followed unless refused), at most
// max_bytes of it. Opening never waits, so a named pipe without a writer is
// refused at once like every other kind of file that is not regular (a
// device, a folder, a socket): none of them is read. A file larger than
// max_bytes is refused too, and read no further than one byte past the limit.
std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                            Links links = Links::Follow);

// A lock on a file that other processes of the user respect while they hold
// theirs (an advisory lock, released when the holder ends or drops it).
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~FileLock();
  // The locked file still has its name: no holder before this one removed it.
  bool still_there() const;

 private:
  int fd_ = -1;
};

// Locks the regular file at the path (a link is refused) if no other holder
// has it; none when it is held, missing or not a regular file.
std::optional<FileLock> try_lock_file(const std::filesystem::path& path);

// Replaces the file's content as one step: a crash or a full disk in the middle
// leaves either the old or the new content, never a truncated file. A path that
// is a symbolic link keeps its link: the file it points to gets the content.
// When the folder refuses a new file but the file itself may be written, the
// file is truncated and written in place (the one case where a crash can leave
// it short). Errors are the operating system's texts.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Why a new file was not made.
struct NewFileError {
  // Taken: something is at the path already and was left alone; Failed: anything else.
  enum class Kind { Taken, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // the operating system's text
};

// Makes a file that did not exist with the bytes: they are written whole under
// a temporary name in the same folder, which then takes the path only if
// nothing is there, so the file never shows half written and never replaces
// another. Whatever fails leaves no temporary file behind.
// Private files are the user's alone (0600); Readable ones, like the user's
// other pictures, others may read (0644).
enum class FileAccess { Private, Readable };
std::expected<void, NewFileError> create_new_file(const std::filesystem::path& path, std::string_view bytes,
                                                  FileAccess access);

// Removes what replace_file calls on this path left behind when the process
// died in the middle of one. Call it before the first replace_file, while no
// other call on the same path can be running.
void remove_replacement_leftovers(const std::filesystem::path& path);

}  // namespace zarn::platform
