#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/files.h"

namespace zarn::platform {

namespace {

// A first piece for files whose size the system does not tell (it says 0).
constexpr std::size_t smallest_buffer = 4096;

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

FileReadError os_failure(int code) {
  return {code == ENOENT ? FileReadError::Kind::Missing : FileReadError::Kind::Refused, std::strerror(code)};
}

FileReadError refusal(std::string text) { return {FileReadError::Kind::Refused, std::move(text)}; }

// What the path names when that is not a regular file. The system has a text
// of its own for a folder only.
std::optional<std::string> not_regular(mode_t mode) {
  const auto instead = [](const char* kind) { return std::string("Is ") + kind + ", not a regular file"; };
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(mode)) return instead("a named pipe");
  if (S_ISCHR(mode)) return instead("a character device");
  if (S_ISBLK(mode)) return instead("a block device");
  if (S_ISSOCK(mode)) return instead("a socket");
  return instead("a special file");
}

FileReadError too_large(std::size_t max_bytes) {
  return refusal(std::string(std::strerror(EFBIG)) + " (over " + std::to_string(max_bytes) + " bytes)");
}

// Reads one byte past the limit at most: the size the system gave may be
// out of date by the time the file is read.
std::expected<std::string, FileReadError> read_within(int fd, std::size_t expected_size, std::size_t max_bytes) {
  std::string content(std::min(std::max(expected_size, smallest_buffer), max_bytes) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == content.size()) {
      if (got > max_bytes) return std::unexpected(too_large(max_bytes));
      content.resize(std::min(content.size() * 2, max_bytes + 1));
    }
    const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_failure(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return std::unexpected(too_large(max_bytes));
  content.resize(got);
  return content;
}

}  // namespace

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                            Links links) {
  const int link_flag = links == Links::Refuse ? O_NOFOLLOW : 0;
  const OpenFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | link_flag));
  if (file.fd() < 0) return std::unexpected(os_failure(errno));
  struct stat status {};
  if (::fstat(file.fd(), &status) != 0) return std::unexpected(os_failure(errno));
  if (auto kind = not_regular(status.st_mode)) return std::unexpected(refusal(std::move(*kind)));
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > max_bytes) return std::unexpected(too_large(max_bytes));
  return read_within(file.fd(), static_cast<std::size_t>(size), max_bytes);
}

}  // namespace zarn::platform
