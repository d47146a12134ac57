// A client that writes whatever bytes a test wants onto a loopback connection
// and reads back what zarn-cloud answers: for requests no well-behaved HTTP
// client would send.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::server::testing {

struct RawAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

// The index'th of many loopback addresses, for a test that plays many clients.
std::string loopback_address(std::size_t index);

class RawConnection {
 public:
  // To 127.0.0.1, from `from` (an address of 127/8) or the system's choice.
  explicit RawConnection(int port, const std::string& from = {});
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False once the service stopped taking bytes or closed.
  bool send(std::string_view bytes);
  // Sends `piece` again and again until `limit` bytes are out, the service
  // answers, or it stops taking bytes. Answers the bytes sent.
  std::uint64_t send_until_answered(std::string_view piece, std::uint64_t limit);
  // One whole answer (its head and a body of its Content-Length); none when
  // nothing whole came within the time.
  std::optional<RawAnswer> read_answer(std::chrono::milliseconds within = std::chrono::seconds(15));
  // Whether the service has closed the connection, waiting at most `within`
  // (what arrives meanwhile is dropped).
  bool closed_by_service(std::chrono::milliseconds within);

 private:
  int fd_ = -1;
  std::string pending_;  // read beyond the last answer
};

// Peak and current resident memory of a process, in KiB, from /proc.
struct ProcessMemory {
  std::uint64_t peak_kib = 0;  // VmHWM
  std::uint64_t now_kib = 0;   // VmRSS
};
ProcessMemory process_memory(pid_t pid);
// Starts the peak anew, so that it shows what comes after.
void reset_peak_memory(pid_t pid);

}  // namespace zarn::server::testing
