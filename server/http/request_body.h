// A gathered request body. One of more than a page lives in an anonymous
// mapping of the length the request announced: memory is taken page by page
// as the bytes arrive (a client that only announces megabytes costs none),
// and the body never moves or doubles as it grows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace zarn::server {

class RequestBody {
 public:
  RequestBody() = default;
  ~RequestBody();
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;
  RequestBody(RequestBody&& other) noexcept { *this = std::move(other); }
  RequestBody& operator=(RequestBody&& other) noexcept;

  // Room for `length` bytes in all; false when the system has none to map.
  bool open(std::size_t length);
  // Reads what the socket has into the room that is left, at most `max`
  // bytes: the bytes read, 0 when none are there now, -1 when the peer
  // closed or failed.
  long receive_from(int fd, std::size_t max);
  void append(std::string_view bytes);

  std::size_t size() const { return size_; }
  // What the body holds of memory: its bytes, in whole pages when mapped.
  std::size_t held() const;
  std::string_view view() const { return mapped_ ? std::string_view(mapped_, size_) : std::string_view(small_); }
  operator std::string_view() const { return view(); }

 private:
  std::string small_;  // a body of at most a page
  char* mapped_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace zarn::server
