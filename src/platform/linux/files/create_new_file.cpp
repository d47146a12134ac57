#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "write_all.h"

namespace zarn::platform {

namespace {

NewFileError failed(int code) { return {NewFileError::Kind::Failed, std::strerror(code)}; }

// Moves the finished temporary file to the path unless something is there.
// Folders whose file system knows no such rename (some network and FUSE ones)
// get a hard link instead, which refuses a taken name the same way.
int move_without_replacing(const std::string& temp, const std::filesystem::path& path) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(temp.c_str(), path.c_str()) != 0) return errno;
  ::unlink(temp.c_str());
  return 0;
}

}  // namespace

std::expected<void, NewFileError> create_new_file(const std::filesystem::path& path, std::string_view bytes,
                                                  FileAccess access) {
  const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  // A dot name, so that a file manager showing the folder meanwhile hides it.
  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(failed(errno));
  ::fchmod(fd, access == FileAccess::Readable ? 0644 : 0600);
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(failed(code));
  }
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(failed(code));
  }
  if (const int code = move_without_replacing(temp, path); code != 0) {
    ::unlink(temp.c_str());
    if (code == EEXIST) return std::unexpected(NewFileError{NewFileError::Kind::Taken, std::strerror(code)});
    return std::unexpected(failed(code));
  }
  return {};
}

}  // namespace zarn::platform
