#pragma once
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace zarn::platform {

// Writes every byte, through short writes and interruptions; false with errno set otherwise.
inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace zarn::platform
