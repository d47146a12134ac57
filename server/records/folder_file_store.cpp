/*
 * Stores files in a folder under their keys, so that a file appears under its key only once it is
 * complete. A new file is written to a randomly named .part file in .incoming, and commit then
 * hard-links it into place; a pending file destroyed without a commit removes its .part file.
 * Readers hold an open descriptor and read at given offsets. Opening the store empties .incoming,
 * so a folder must belong to one running store at a time.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/crypto.h"
#include "records/local_storage.h"

namespace zarn::server {
namespace {

namespace fs = std::filesystem;

class FolderPendingFile final : public PendingFile {
 public:
  FolderPendingFile(int fd, fs::path temp, fs::path target)
      : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}
  ~FolderPendingFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) {
      std::error_code ec;
      fs::remove(temp_, ec);
    }
  }

  // One write may take only part of the data: if 4096 of 10000 bytes go through, the loop carries
  // on with the remaining 5904. False can leave a partial file, which the destructor removes if it
  // is never committed.
  bool write(const char* data, std::size_t length) override {
    while (length > 0) {
      const ssize_t n = ::write(fd_, data, length);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += n;
      length -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool commit() override {
    if (::close(fd_) != 0) {
      // The descriptor is spent even when close fails; -1 keeps the destructor from closing a
      // number that may have been reused.
      fd_ = -1;
      return false;
    }
    fd_ = -1;
    std::error_code ec;
    fs::create_directories(target_.parent_path(), ec);
    if (ec) return false;
    // link() refuses to replace an existing file, so a key is written once.
    if (::link(temp_.c_str(), target_.c_str()) != 0) return false;
    // After the link the file has two names, and removing this one leaves the target whole. A
    // failure here does not undo the commit.
    fs::remove(temp_, ec);
    committed_ = true;
    return true;
  }

 private:
  int fd_;
  fs::path temp_;
  fs::path target_;
  bool committed_ = false;
};

class FolderFileReader final : public FileReader {
 public:
  FolderFileReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FolderFileReader() override { ::close(fd_); }
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::size_t length, std::string& out) override {
    out.resize(length);
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // Cuts `out` to what was read: asking for 100 bytes at offset 950 of a 1000-byte file leaves
    // 50 and answers false.
    out.resize(done);
    return done == length;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

class FolderFileStore final : public FileStore {
 public:
  // The incoming folder lies inside the store's folder because hard links cannot cross file
  // systems.
  explicit FolderFileStore(fs::path folder) : folder_(std::move(folder)), incoming_(folder_ / ".incoming") {}

  std::unique_ptr<PendingFile> begin(const std::string& key) override {
    fs::path temp = incoming_ / (random_hex(16) + ".part");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    return std::make_unique<FolderPendingFile>(fd, std::move(temp), folder_ / key);
  }

  std::unique_ptr<FileReader> open(const std::string& key) override {
    const fs::path file = folder_ / key;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<FolderFileReader>(fd, static_cast<std::uint64_t>(info.st_size));
  }

  // A missing file is no error, and a parent folder that still holds files refuses to go.
  void remove(const std::string& key) override {
    std::error_code ec;
    const fs::path file = folder_ / key;
    fs::remove(file, ec);
    // Drop the capture's folder once it is empty.
    fs::remove(file.parent_path(), ec);
  }

 private:
  fs::path folder_;
  fs::path incoming_;
};

}  // namespace

std::expected<std::unique_ptr<FileStore>, std::string> open_folder_file_store(const fs::path& folder) {
  std::error_code ec;
  const fs::path incoming = folder / ".incoming";
  fs::remove_all(incoming, ec);
  fs::create_directories(incoming, ec);
  if (ec) return std::unexpected("cannot create " + incoming.string() + ": " + ec.message());
  return std::make_unique<FolderFileStore>(folder);
}

}  // namespace zarn::server
