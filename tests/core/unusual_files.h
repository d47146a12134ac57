// What a user or another program can leave where a data file belongs instead
// of a file this program wrote: a reader must neither wait on any of them nor
// read it without end.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

enum class UnusualFile { NamedPipe, LinkToEndlessDevice, SparseFilePastTheLimit, Folder };

inline const char* name_of(UnusualFile kind) {
  switch (kind) {
    case UnusualFile::NamedPipe:
      return "a named pipe";
    case UnusualFile::LinkToEndlessDevice:
      return "a link to /dev/zero";
    case UnusualFile::SparseFilePastTheLimit:
      return "a sparse file one byte past the limit";
    case UnusualFile::Folder:
      break;
  }
  return "a folder";
}

// Makes the kind at the path; the sparse file holds limit + 1 bytes, none of
// them on disk. False when the system refused.
inline bool make_unusual_file(UnusualFile kind, const std::filesystem::path& path, std::uint64_t limit) {
  std::error_code error;
  switch (kind) {
    case UnusualFile::NamedPipe:
      return ::mkfifo(path.c_str(), 0600) == 0;
    case UnusualFile::LinkToEndlessDevice:
      std::filesystem::create_symlink("/dev/zero", path, error);
      return !error;
    case UnusualFile::SparseFilePastTheLimit: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return false;
      const bool sized = ::ftruncate(fd, static_cast<off_t>(limit + 1)) == 0;
      return ::close(fd) == 0 && sized;
    }
    case UnusualFile::Folder:
      break;
  }
  return std::filesystem::create_directory(path, error);
}

inline constexpr UnusualFile every_unusual_file[] = {UnusualFile::NamedPipe, UnusualFile::LinkToEndlessDevice,
                                                     UnusualFile::SparseFilePastTheLimit, UnusualFile::Folder};
