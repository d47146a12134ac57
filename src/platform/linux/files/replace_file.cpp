#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/files.h"
#include "write_all.h"

namespace zarn::platform {

namespace {

namespace fs = std::filesystem;

// mkstemp's six characters after the file's own name and a dot.
constexpr std::string_view temp_suffix = ".XXXXXX";
// As many links as the kernel itself follows before it gives up (ELOOP).
constexpr int max_link_hops = 40;

std::string os_error(int code) { return std::strerror(code); }

// The file a path finally names when each symbolic link on its last part is
// followed (a link may point at a file that does not exist yet). The rename of
// a replacement lands here, so the link itself stays a link.
std::expected<fs::path, std::string> final_target(const fs::path& path) {
  fs::path current = path;
  for (int hop = 0; hop < max_link_hops; ++hop) {
    std::array<char, 4096> target{};
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) {
      if (errno == EINVAL || errno == ENOENT) return current;  // not a link, or nothing there yet
      return std::unexpected(os_error(errno));
    }
    if (static_cast<std::size_t>(n) >= target.size()) return std::unexpected(os_error(ENAMETOOLONG));
    fs::path next(std::string(target.data(), static_cast<std::size_t>(n)));
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return std::unexpected(os_error(ELOOP));
}

fs::path folder_of(const fs::path& path) { return path.parent_path().empty() ? fs::path(".") : path.parent_path(); }

void sync_folder(const fs::path& path) {
  int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// The only way left when the folder takes no new file: not atomic, but the
// user's file stays the one they can write.
std::expected<void, std::string> write_in_place(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    int code = errno;
    ::close(fd);
    return std::unexpected(os_error(code));
  }
  if (::close(fd) != 0) return std::unexpected(os_error(errno));
  return {};
}

std::expected<void, std::string> write_beside_and_rename(const fs::path& target, const struct stat* existing,
                                                         int temp_fd, std::string temp, std::string_view bytes) {
  ::fchmod(temp_fd, existing != nullptr ? (existing->st_mode & 07777) : 0600);
  if (!write_all(temp_fd, bytes) || ::fsync(temp_fd) != 0) {
    int code = errno;
    ::close(temp_fd);
    ::unlink(temp.c_str());
    return std::unexpected(os_error(code));
  }
  if (::close(temp_fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error(code));
  }
  // The rename itself must reach the disk before the save counts as done.
  sync_folder(target);
  return {};
}

bool is_leftover_name(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + temp_suffix.size() || !name.starts_with(base) || name[base.size()] != '.') {
    return false;
  }
  for (char c : name.substr(base.size() + 1)) {
    const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alphanumeric) return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes) {
  auto target = final_target(path);
  if (!target) return std::unexpected(target.error());

  // A file the user made read-only is left alone, even for root, who could
  // otherwise rename over it.
  struct stat existing {};
  const bool exists = ::stat(target->c_str(), &existing) == 0;
  if (exists && (existing.st_mode & S_IWUSR) == 0) return std::unexpected(os_error(EACCES));

  std::string temp = target->string() + std::string(temp_suffix);
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    const int code = errno;
    const bool folder_refuses = code == EACCES || code == EPERM;
    if (folder_refuses && exists && S_ISREG(existing.st_mode)) return write_in_place(*target, bytes);
    return std::unexpected(os_error(code));
  }
  return write_beside_and_rename(*target, exists ? &existing : nullptr, fd, std::move(temp), bytes);
}

void remove_replacement_leftovers(const fs::path& path) {
  auto target = final_target(path);
  if (!target) return;
  const std::string base = target->filename().string();
  const fs::path folder = folder_of(*target);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  while (const dirent* item = ::readdir(dir.get())) {
    if (!is_leftover_name(item->d_name, base)) continue;
    const fs::path leftover = folder / item->d_name;
    struct stat facts {};
    // Only files this program could have made; a folder or link of that name is the user's.
    if (::lstat(leftover.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_uid == ::geteuid()) {
      ::unlink(leftover.c_str());
    }
  }
}

}  // namespace zarn::platform
