/*
 * Gathers one request body into a buffer whose size is fixed by open(), which must run before any
 * bytes are taken. A length of at most one page goes to small_ and a longer one to a mapping, and
 * each later method picks its path by whether mapped_ is set. receive_from and append both write
 * at size_ and then advance it, so size_ never passes capacity_.
 */
#include "http/request_body.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zarn::server {
namespace {

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

RequestBody::~RequestBody() {
  if (mapped_) ::munmap(mapped_, capacity_);
}

RequestBody& RequestBody::operator=(RequestBody&& other) noexcept {
  if (this == &other) return *this;
  // The mapping held so far is released before its pointer is overwritten, using its own
  // capacity_.
  if (mapped_) ::munmap(mapped_, capacity_);
  small_ = std::move(other.small_);
  mapped_ = std::exchange(other.mapped_, nullptr);
  capacity_ = std::exchange(other.capacity_, 0);
  size_ = std::exchange(other.size_, 0);
  return *this;
}

bool RequestBody::open(std::size_t length) {
  capacity_ = length;
  if (length <= page_size()) {
    small_.reserve(length);
    return true;
  }
  // Untouched pages of a private anonymous mapping are not backed by memory.
  void* room = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return false;
  mapped_ = static_cast<char*>(room);
  return true;
}

long RequestBody::receive_from(int fd, std::size_t max) {
  const std::size_t want = std::min(max, capacity_ - size_);
  // A full body also gives 0, without touching the socket.
  if (want == 0) return 0;
  char* into = nullptr;
  if (mapped_) {
    into = mapped_ + size_;
  } else {
    small_.resize(size_ + want);
    into = small_.data() + size_;
  }
  ssize_t n = 0;
  do {
    n = ::recv(fd, into, want, 0);
  } while (n < 0 && errno == EINTR);
  const std::size_t got = static_cast<std::size_t>(std::max<ssize_t>(n, 0));
  size_ += got;
  // Cuts off the part of the string grown for recv that was not filled.
  if (!mapped_) small_.resize(size_);
  if (n > 0) return static_cast<long>(n);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return -1;
}

// Bytes beyond the room left are dropped without a sign to the caller.
void RequestBody::append(std::string_view bytes) {
  const std::size_t length = std::min(bytes.size(), capacity_ - size_);
  if (mapped_) {
    std::memcpy(mapped_ + size_, bytes.data(), length);
  } else {
    small_.append(bytes.data(), length);
  }
  size_ += length;
}

std::size_t RequestBody::held() const {
  if (!mapped_) return small_.capacity();
  const std::size_t page = page_size();
  // Rounds up: with 4096-byte pages, 5000 bytes held count as 8192.
  return (size_ + page - 1) / page * page;
}

}  // namespace zarn::server
