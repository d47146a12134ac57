/*
 * Locks an existing regular file exclusively without waiting, and holds the lock until FileLock
 * closes its descriptor.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace zarn::platform {

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileLock::still_there() const {
  struct stat status {};
  // The descriptor outlives the file's name; a link count of zero means it was deleted.
  return fd_ >= 0 && ::fstat(fd_, &status) == 0 && status.st_nlink > 0;
}

std::optional<FileLock> try_lock_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a named pipe without a writer from blocking here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FileLock lock(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return std::nullopt;
  }
  return lock;
}

}  // namespace zarn::platform
