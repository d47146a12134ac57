/*
 * Makes an empty file under a bare name in the temporary folder and returns its path. The
 * descriptor is closed at once, so a caller reopens the file by that path.
 */
#include "temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zarn::linux_video {

std::filesystem::path temp_folder() {
  const char* folder = std::getenv("TMPDIR");
  if (folder != nullptr && *folder != '\0') return folder;
  return "/tmp";
}

std::expected<std::filesystem::path, platform::VideoError> create_private_temp_file(std::string_view name) {
  const std::filesystem::path file_name(name);
  // "a/b" and "/b" both have a parent path and are refused; joining an absolute name would replace
  // the folder altogether.
  if (name.empty() || file_name.has_parent_path() || file_name.filename() != file_name)
    return std::unexpected(platform::VideoError{platform::VideoError::Kind::Failed, "not a file name"});
  std::filesystem::path path = temp_folder() / file_name;
  // O_EXCL also refuses a dangling link, so nothing can redirect the file elsewhere.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return std::unexpected(platform::VideoError{platform::VideoError::Kind::Failed, std::strerror(errno)});
  }
  ::close(fd);
  return path;
}

}  // namespace zarn::linux_video
